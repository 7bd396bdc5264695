// The technician's side of one session for the end-to-end driver
// (session.e2e.mjs): the console's screen view, input and share modules on
// the test peer (test_peer.js), with window.orlo as the driver's handle.

import { FrameAssembler } from '/server/console/js/frame_assembler.js';
import { parseFrame } from '/server/console/js/frame_format.js';
import { ScreenView } from '/server/console/js/screen_view.js';
import { encodeInputEvent } from '/server/console/js/input_events.js';
import { ShareEncoder, sendChunks } from '/server/console/js/share_encoder.js';
import { jpegQuality } from './jpeg_quality.js';
import { TestPeer } from './test_peer.js';

const peer = new TestPeer();
const state = {
  view: null,
  // Every frame as it arrived: {seq, at, width, height, tiles: [{x, y, w, h,
  // bytes, quality}]}, read from the wire next to the view's own assembler.
  frameLog: [],
  wire: new FrameAssembler(),
  share: new ShareEncoder({ quality: 0.8 }),
};

function setupChannels(channels) {
  const view = new ScreenView(document.getElementById('screen'), (text) => peer.sendOn('control', text));
  state.view = view;
  channels.screen.onmessage = (e) => {
    logFrame(e.data);
    view.onMessage(e.data);
  };
}

function logFrame(message) {
  const done = state.wire.push(message);
  const frame = done && parseFrame(done.data);
  if (!frame) return;
  state.frameLog.push({
    seq: done.seq,
    at: performance.now(),
    width: frame.width,
    height: frame.height,
    tiles: frame.tiles.map(({ x, y, w, h, jpeg }) => ({ x, y, w, h, bytes: jpeg.length, quality: jpegQuality(jpeg) })),
  });
}

// Frames a second that arrived during the next `ms`, from the first
// frame's arrival to the last's.
async function frameRate(ms) {
  const start = performance.now();
  await new Promise((r) => setTimeout(r, ms));
  const frames = state.frameLog.filter((f) => f.at >= start);
  const span = frames.length > 1 ? frames.at(-1).at - frames[0].at : 0;
  return { frames: frames.length, rate: span > 0 ? ((frames.length - 1) * 1000) / span : 0 };
}

const request = (obj, limitMs) => peer.request(obj, limitMs);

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
  connect: () => peer.connect(setupChannels),
  waitOpen: (limitMs) => peer.waitOpen(limitMs),
  hello: (limitMs) => peer.hello(limitMs),

  state() {
    const c = state.view;
    return {
      ...peer.describe(),
      frames: c ? c.framesDrawn : 0,
      lastSeq: c ? c.lastSeq : 0,
      lastTiles: c ? c.lastTiles : [],
    };
  },

  controlMessages: () => peer.control,
  request,
  compareWithDesktop,
  compareWithPicture,
  sampleCanvas,
  framesAfter: (seq) => state.frameLog.filter((f) => f.seq > seq),
  lastFrame: () => state.frameLog.at(-1) ?? null,
  frameRate,

  sendInput(ev) {
    peer.sendOn('input', encodeInputEvent(ev));
  },
  sendControl(msg) {
    peer.sendOn('control', JSON.stringify(msg));
  },

  // Encodes and sends one frame of a test picture on "share".
  async shareFrame(width, height, colors = ['#ff0000', '#00ff00', '#0000ff', '#ffffff']) {
    const frame = await state.share.encode(testPicture(width, height, colors));
    if (!frame) return null;
    await sendChunks(peer.channels.share, frame.chunks);
    return { seq: frame.seq, chunks: frame.chunks.length, bytes: frame.chunks.reduce((n, c) => n + c.length, 0) };
  },

  close: () => peer.close(),
};
