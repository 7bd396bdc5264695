// The technician's side of one session for the end-to-end driver: a browser
// peer built from the console's modules, talking to session_host over /ws,
// with window.orlo as the driver's handle. Every wait here is bounded; the
// driver adds its own limits on top.

import { ScreenView } from '/server/console/js/screen_view.js';
import { encodeInputEvent } from '/server/console/js/input_events.js';
import { ShareEncoder, sendChunks } from '/server/console/js/share_encoder.js';

const LABELS = ['screen', 'control', 'input', 'file', 'share'];

const state = {
  ws: null,
  pc: null,
  channels: {},
  view: null,
  startedAt: 0,
  helloAt: 0,
  answerApplied: false,
  answerSdp: '',
  agentCandidates: [], // as the agent sent them, before the browser saw them
  heldCandidates: [], // until the answer is in
  control: [], // messages received on "control", parsed
  errors: [],
  replies: new Map(), // request id -> resolve
  withBytes: null, // an answer waiting for the binary message that follows it
  nextId: 1,
  frameLog: [], // {seq, tiles} of every frame drawn
  share: new ShareEncoder({ quality: 0.8 }),
};

function send(obj) {
  state.ws.send(JSON.stringify(obj));
}

function wsMessage(event) {
  if (event.data instanceof ArrayBuffer) {
    const msg = state.withBytes;
    state.withBytes = null;
    if (msg) resolveReply({ ...msg, bytes: new Uint8Array(event.data) });
    return;
  }
  const msg = JSON.parse(event.data);
  if (msg.id !== undefined && state.replies.has(msg.id)) {
    if (msg.binary) state.withBytes = msg;
    else resolveReply(msg);
    return;
  }
  if (msg.type === 'answer') {
    state.answerSdp = msg.sdp.sdp;
    state.pc.setRemoteDescription(msg.sdp).then(
      async () => {
        state.answerApplied = true;
        for (const c of state.heldCandidates.splice(0)) await addCandidate(c);
      },
      (err) => state.errors.push(`Antwort: ${err}`),
    );
  } else if (msg.type === 'ice') {
    state.agentCandidates.push(msg.candidate);
    if (state.answerApplied) addCandidate(msg.candidate);
    else state.heldCandidates.push(msg.candidate);
  } else if (msg.type === 'error') {
    state.errors.push(msg.error);
  }
}

function resolveReply(msg) {
  const resolve = state.replies.get(msg.id);
  state.replies.delete(msg.id);
  resolve?.(msg);
}

async function addCandidate(c) {
  try {
    await state.pc.addIceCandidate(c);
  } catch (err) {
    state.errors.push(`Kandidat: ${err}`);
  }
}

function openChannels(pc) {
  for (const label of LABELS) {
    const dc = pc.createDataChannel(label, { ordered: true });
    dc.binaryType = 'arraybuffer';
    state.channels[label] = dc;
  }
  const view = new ScreenView(document.getElementById('screen'), (text) => sendOn('control', text));
  state.view = view;
  view.onFrame = (f) => state.frameLog.push({ seq: f.seq, tiles: f.tiles });
  state.channels.screen.onmessage = (e) => view.onMessage(e.data);
  state.channels.control.onmessage = (e) => {
    const text = typeof e.data === 'string' ? e.data : new TextDecoder().decode(e.data);
    const msg = JSON.parse(text);
    if (msg.t === 'hello' && !state.helloAt) state.helloAt = performance.now();
    state.control.push(msg);
  };
}

function sendOn(label, data) {
  const dc = state.channels[label];
  if (!dc || dc.readyState !== 'open') throw new Error(`Kanal ${label} nicht offen`);
  dc.send(data);
}

async function until(test, what, limitMs = 15000) {
  const end = performance.now() + limitMs;
  for (;;) {
    const v = test();
    if (v) return v;
    if (performance.now() > end) throw new Error(`Zeitüberschreitung: ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// A test request to the host; resolves with its answer.
function request(obj, limitMs = 15000) {
  const id = state.nextId++;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      state.replies.delete(id);
      reject(new Error(`keine Antwort auf ${obj.type}`));
    }, limitMs);
    state.replies.set(id, (msg) => {
      clearTimeout(timer);
      resolve(msg);
    });
    send({ ...obj, id });
  });
}

// Mean absolute error per colour channel between the canvas at (x, y) and
// `raw`, a picture of w x h in BGRX rows, top row first: over all and for the
// worst 64x64 block (blocks counted from (x, y)).
function compareRegion(x, y, w, h, raw) {
  const shown = document.getElementById('screen').getContext('2d', { willReadFrequently: true }).getImageData(x, y, w, h).data;
  const blocksX = Math.ceil(w / 64);
  const blocks = new Float64Array(blocksX * Math.ceil(h / 64));
  const counts = new Float64Array(blocks.length);
  let total = 0;
  for (let row = 0; row < h; row++) {
    for (let col = 0; col < w; col++) {
      const i = (row * w + col) * 4;
      const err = Math.abs(shown[i] - raw[i + 2]) + Math.abs(shown[i + 1] - raw[i + 1]) + Math.abs(shown[i + 2] - raw[i]);
      const b = Math.floor(row / 64) * blocksX + Math.floor(col / 64);
      blocks[b] += err;
      counts[b] += 3;
      total += err;
    }
  }
  let worst = 0;
  let worstAt = 0;
  blocks.forEach((sum, b) => {
    const e = sum / counts[b];
    if (e > worst) {
      worst = e;
      worstAt = b;
    }
  });
  return {
    meanError: total / (w * h * 3),
    worstBlockError: worst,
    worstBlock: { x: x + (worstAt % blocksX) * 64, y: y + Math.floor(worstAt / blocksX) * 64 },
  };
}

// Compares the canvas with the host's picture of the shown monitor.
async function compareWithDesktop() {
  await state.view.idle();
  const asked = performance.now();
  const frame = await request({ type: 'desk-frame' }, 30000);
  const fetchMs = performance.now() - asked;
  if (frame.type !== 'desk-frame') throw new Error(frame.error);
  const canvas = document.getElementById('screen');
  const result = { w: frame.w, h: frame.h, canvasW: canvas.width, canvasH: canvas.height };
  const raw = frame.bytes;
  if (raw.length !== frame.w * frame.h * 4) throw new Error(`Bild des Hosts: ${raw.length} Bytes`);
  if (canvas.width !== frame.w || canvas.height !== frame.h) return result;
  Object.assign(result, compareRegion(0, 0, frame.w, frame.h, raw));
  result.fetchMs = fetchMs;
  result.compareMs = performance.now() - asked - fetchMs;
  return result;
}

// Compares the canvas at (x, y) with a picture taken elsewhere (w x h, BGRX
// rows, base64) once every frame so far is drawn.
async function compareWithPicture(x, y, w, h, base64) {
  await state.view.idle();
  const canvas = document.getElementById('screen');
  const raw = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  if (raw.length !== w * h * 4) throw new Error(`Bild: ${raw.length} Bytes statt ${w * h * 4}`);
  if (x < 0 || y < 0 || x + w > canvas.width || y + h > canvas.height) {
    throw new Error(`Bereich ${w}x${h} bei ${x},${y} außerhalb des Bildes ${canvas.width}x${canvas.height}`);
  }
  return compareRegion(x, y, w, h, raw);
}

// The median colour of a rectangle of the canvas once every frame so far is
// drawn (the median ignores the mouse pointer drawn into the picture), and
// how many of its pixels are dark, as text is.
async function sampleCanvas(x, y, w, h) {
  await state.view.idle();
  const canvas = document.getElementById('screen');
  const result = { canvasW: canvas.width, canvasH: canvas.height };
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > canvas.width || y + h > canvas.height) return result;
  const data = canvas.getContext('2d', { willReadFrequently: true }).getImageData(x, y, w, h).data;
  const median = (offset) => {
    const values = new Uint8Array(w * h);
    for (let i = 0; i < values.length; i++) values[i] = data[i * 4 + offset];
    values.sort();
    return values[values.length >> 1];
  };
  let dark = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 240) dark++;
  return { ...result, r: median(0), g: median(1), b: median(2), dark };
}

// A test picture: four coloured quadrants, so a mean colour also tells
// whether the parts landed where they belong.
function testPicture(width, height, colors) {
  const c = new OffscreenCanvas(width, height);
  const ctx = c.getContext('2d');
  const [a, b, d, e] = colors;
  const hw = Math.floor(width / 2);
  const hh = Math.floor(height / 2);
  ctx.fillStyle = a;
  ctx.fillRect(0, 0, hw, hh);
  ctx.fillStyle = b;
  ctx.fillRect(hw, 0, width - hw, hh);
  ctx.fillStyle = d;
  ctx.fillRect(0, hh, hw, height - hh);
  ctx.fillStyle = e;
  ctx.fillRect(hw, hh, width - hw, height - hh);
  return c;
}

window.orlo = {
  // Opens the socket and the peer with its five channels and sends the offer.
  async connect() {
    state.startedAt = performance.now();
    const ws = new WebSocket(`ws://${location.host}/ws`);
    ws.binaryType = 'arraybuffer';
    state.ws = ws;
    ws.onmessage = wsMessage;
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('WebSocket-Fehler'));
    });
    const pc = new RTCPeerConnection({ iceServers: [] });
    state.pc = pc;
    openChannels(pc);
    pc.onicecandidate = (e) => {
      // The end of gathering comes as null or as an empty candidate.
      if (e.candidate && e.candidate.candidate) send({ type: 'ice', candidate: e.candidate.toJSON() });
    };
    await pc.setLocalDescription(await pc.createOffer());
    send({ type: 'offer', sdp: pc.localDescription.toJSON() });
  },

  async waitOpen(limitMs) {
    await until(() => LABELS.every((l) => state.channels[l]?.readyState === 'open'), 'Kanäle offen', limitMs);
  },

  async hello(limitMs) {
    return until(() => state.control.find((m) => m.t === 'hello'), 'hello', limitMs);
  },

  state() {
    const c = state.view;
    return {
      ws: state.ws?.readyState,
      connection: state.pc?.connectionState,
      signaling: state.pc?.signalingState,
      channels: Object.fromEntries(LABELS.map((l) => [l, state.channels[l]?.readyState])),
      answerApplied: state.answerApplied,
      answerMids: [...state.answerSdp.matchAll(/^a=mid:(\S+)/gm)].map((m) => m[1]),
      agentCandidates: state.agentCandidates,
      errors: state.errors,
      setupMs: state.helloAt ? state.helloAt - state.startedAt : null,
      frames: c ? c.framesDrawn : 0,
      lastSeq: c ? c.lastSeq : 0,
      lastTiles: c ? c.lastTiles : [],
    };
  },

  controlMessages: () => state.control,
  frameCount: () => state.view?.framesDrawn ?? 0,
  request,
  compareWithDesktop,
  compareWithPicture,
  sampleCanvas,
  framesAfter: (seq) => state.frameLog.filter((f) => f.seq > seq),

  sendInput(ev) {
    sendOn('input', encodeInputEvent(ev));
  },
  sendControl(msg) {
    sendOn('control', JSON.stringify(msg));
  },

  // Encodes and sends one frame of a test picture on "share".
  async shareFrame(width, height, colors = ['#ff0000', '#00ff00', '#0000ff', '#ffffff']) {
    const frame = await state.share.encode(testPicture(width, height, colors));
    if (!frame) return null;
    await sendChunks(state.channels.share, frame.chunks);
    return { seq: frame.seq, chunks: frame.chunks.length, bytes: frame.chunks.reduce((n, c) => n + c.length, 0) };
  },

  close() {
    state.pc?.close();
    state.ws?.close();
  },
};
