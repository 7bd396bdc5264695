// The technician's side of file transfers for the end-to-end driver
// (files.e2e.mjs): the console's FileTransfer module on the test peer
// (test_peer.js), with window.files as the driver's handle. Test files are
// made here from a seeded generator, so the driver only passes sizes and
// seeds and compares SHA-256 sums.

import { FileTransfer, PIECE_SIZE, encodePiece, pieceId } from '/server/console/js/file_transfer.js';
import { TestPeer, until } from './test_peer.js';

// No file of either side gets this id: the agent drops pieces for it, the
// module ignores them, so they measure the bare channel.
const BLAST_ID = 0xffffffff;
const OFFER_GONE = 'Angebot nicht mehr gültig';

const peer = new TestPeer();
const state = {
  files: null,
  offers: [],
  blast: null, // {want, got, resolve} while the agent blasts
  maxQueued: 0, // the file channel's largest bufferedAmount after a send
};

function setupChannels(channels) {
  const file = channels.file;
  // Records how full the queue got, to show the sender's flow control.
  const plainSend = file.send.bind(file);
  file.send = (data) => {
    plainSend(data);
    if (file.bufferedAmount > state.maxQueued) state.maxQueued = file.bufferedAmount;
  };
  state.files = new FileTransfer(file);
  state.files.onOffer = (offer) => state.offers.push(offer);
  file.onmessage = (e) => {
    if (e.data instanceof ArrayBuffer && pieceId(e.data) === BLAST_ID) {
      countBlast(e.data.byteLength - 4);
      return;
    }
    state.files.onMessage(e.data);
  };
  peer.onControl = (msg) => state.files.handleControl(msg);
}

function countBlast(n) {
  const b = state.blast;
  if (!b) return;
  b.got += n;
  if (b.got >= b.want) b.resolve(performance.now());
}

// Deterministic test content: xorshift32 from `seed`.
function testBytes(size, seed) {
  const out = new Uint8Array(size);
  const words = new Uint32Array(out.buffer, 0, size >>> 2);
  let x = Math.imul(seed + 1, 2654435761) | 1;
  const next = () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return x;
  };
  for (let i = 0; i < words.length; i++) words[i] = next();
  for (let i = words.length * 4; i < size; i++) out[i] = next() & 255;
  return out;
}

async function sha256(data) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

const mbPerS = (bytes, ms) => bytes / 1e6 / (ms / 1000);

window.files = {
  // Opens the socket and the peer with the console's five channels.
  connect: () => peer.connect(setupChannels),

  async waitReady(limitMs) {
    await peer.waitOpen(limitMs);
    await peer.hello(limitMs);
  },

  request: (obj, limitMs) => peer.request(obj, limitMs),
  errors: () => peer.errors,
  // Where the connection stands, for failure reports.
  connection: () => peer.describe(),
  offerCount: () => state.offers.length,
  waitOffer: (after, limitMs) => until(() => state.offers[after], 'clip-files', limitMs),
  statuses: () => peer.control.filter((m) => m.t === 'status').map((m) => m.msg),

  // Sends a batch made of `spec` ([{name, size, seed}] or [{name,
  // directory: true}]) and waits until the agent has taken its "done": the
  // status that the batch is on the customer's clipboard.
  async sendBatch(spec, limitMs = 60000) {
    const hashes = {};
    const entries = [];
    for (const e of spec) {
      if (e.directory) {
        entries.push({ name: e.name, directory: true });
        continue;
      }
      const bytes = testBytes(e.size, e.seed);
      hashes[e.name] = await sha256(bytes);
      entries.push({ name: e.name, blob: new Blob([bytes]) });
    }
    const statusesBefore = peer.control.length;
    state.maxQueued = 0;
    let progressCalls = 0;
    let lastProgress = null;
    const started = performance.now();
    const sent = await state.files.send(entries, {
      signal: AbortSignal.timeout(limitMs),
      onProgress: (p) => {
        progressCalls++;
        lastProgress = p;
      },
    });
    const status = await until(
      () =>
        peer.control
          .slice(statusesBefore)
          .find((m) => m.t === 'status' && /Element\(e\) beim Kunden in der Zwischenablage\.$/.test(m.msg)),
      'Status der Zwischenablage',
      limitMs,
    );
    const ms = performance.now() - started;
    return { ...sent, ms, mbPerS: mbPerS(sent.bytes, ms), hashes, status: status.msg, progressCalls, lastProgress, maxQueued: state.maxQueued };
  },

  // Fetches an offered batch and gives every file's name, size and SHA-256.
  async fetchOffer(batch, total = 0, limitMs = 60000) {
    let progressCalls = 0;
    const started = performance.now();
    let result;
    try {
      result = await state.files.fetch(batch, {
        total,
        signal: AbortSignal.timeout(limitMs),
        onProgress: () => progressCalls++,
      });
    } catch (err) {
      return { error: err.message };
    }
    const ms = performance.now() - started;
    const files = [];
    let bytes = 0;
    for (const f of result.files) {
      bytes += f.blob.size;
      files.push({ id: f.id, name: f.name, size: f.size, received: f.blob.size, complete: f.complete, sha256: await sha256(await f.blob.arrayBuffer()) });
    }
    return { batch: result.batch, files, folders: result.folders, ms, bytes, mbPerS: mbPerS(bytes, ms), progressCalls };
  },

  // The bare channel towards the agent: `bytes` in pieces for an id without
  // a file, paced like a file, then a "get" for no offer. The channel is
  // ordered, so the agent's refusal comes after it has taken every piece.
  async blastToAgent(bytes) {
    const piece = new Uint8Array(PIECE_SIZE).fill(0x5a);
    const started = performance.now();
    for (let sent = 0; sent < bytes; sent += PIECE_SIZE) {
      const dc = peer.channels.file;
      if (dc.bufferedAmount > state.files.highWater) await state.files.drained(AbortSignal.timeout(60000));
      dc.send(encodePiece(BLAST_ID, piece.subarray(0, Math.min(PIECE_SIZE, bytes - sent))));
    }
    const end = await state.files.fetch('roh-ende', { signal: AbortSignal.timeout(60000) }).then(
      () => 'unerwartet angenommen',
      (err) => err.message,
    );
    if (end !== OFFER_GONE) throw new Error(`Ende der Messung: ${end}`);
    const ms = performance.now() - started;
    return { bytes, ms, mbPerS: mbPerS(bytes, ms) };
  },

  // The bare channel from the agent: the host sends `bytes` in pieces for an
  // id without a file, paced like a file; timed until the last one is here.
  async blastFromAgent(bytes, limitMs = 60000) {
    const started = performance.now();
    const arrived = new Promise((resolve) => {
      state.blast = { want: bytes, got: 0, resolve };
    });
    const answer = await peer.request({ type: 'files-blast', bytes }, limitMs);
    if (answer.type === 'error') throw new Error(answer.error);
    const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error('Zeitüberschreitung: Rohdaten')), limitMs));
    const finished = await Promise.race([arrived, timeout]);
    state.blast = null;
    const ms = finished - started;
    return { bytes, ms, mbPerS: mbPerS(bytes, ms) };
  },

  close: () => peer.close(),
};
