// The console's file transfer module without a browser: what it puts on a
// stand-in "file" channel when sending, how it waits on the channel's queue,
// and how it assembles a fetched batch from the agent's messages.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FileTransfer, PIECE_SIZE, encodePiece, pieceId } from '../../server/console/js/file_transfer.js';

// An RTCDataChannel stand-in: records what is sent, counts it as queued, and
// drains the queue when told (firing "bufferedamountlow" on the way down).
class FakeChannel extends EventTarget {
  constructor() {
    super();
    this.readyState = 'open';
    this.bufferedAmount = 0;
    this.bufferedAmountLowThreshold = 0;
    this.binaryType = 'blob';
    this.sent = [];
    this.maxQueued = 0;
  }

  send(data) {
    if (this.readyState !== 'open') throw new Error('InvalidStateError');
    this.sent.push(typeof data === 'string' ? JSON.parse(data) : new Uint8Array(data));
    this.bufferedAmount += typeof data === 'string' ? data.length : data.byteLength;
    this.maxQueued = Math.max(this.maxQueued, this.bufferedAmount);
  }

  drain() {
    const wasAbove = this.bufferedAmount > this.bufferedAmountLowThreshold;
    this.bufferedAmount = 0;
    if (wasAbove) this.dispatchEvent(new Event('bufferedamountlow'));
  }

  close() {
    this.readyState = 'closed';
    this.dispatchEvent(new Event('close'));
  }
}

const json = (obj) => JSON.stringify(obj);
const tick = () => new Promise((r) => setTimeout(r, 0));
const piece = (id, ...bytes) => encodePiece(id, Uint8Array.from(bytes)).buffer;
const blobOf = (n, fill) => new Blob([new Uint8Array(n).fill(fill)]);
// What was sent, with binary pieces shortened to [id, length].
const summary = (sent) => sent.map((m) => (m instanceof Uint8Array ? [pieceId(m.buffer), m.length - 4] : m));

test('pieces carry the id big-endian; 00 00 01 02 is id 258', () => {
  assert.deepEqual([...new Uint8Array(encodePiece(0x01020304, Uint8Array.of(9)))], [1, 2, 3, 4, 9]);
  assert.equal(pieceId(Uint8Array.of(0, 0, 1, 2).buffer), 258);
  assert.equal(pieceId(Uint8Array.of(0, 0, 1).buffer), null);
});

test('a batch goes out as begin, pieces of 16384 bytes, end, and done with paste and ctrl', async () => {
  const ch = new FakeChannel();
  const ft = new FileTransfer(ch);
  assert.equal(ch.binaryType, 'arraybuffer');
  const progress = [];
  const result = await ft.send(
    [
      { name: 'Ordner/a.bin', blob: blobOf(40000, 7) },
      { name: 'Ordner/Leer', directory: true },
      { name: 'leer.txt', blob: new Blob([]) },
    ],
    { batch: 'b1', paste: true, ctrl: true, onProgress: (p) => progress.push(p) },
  );
  assert.deepEqual(result, { batch: 'b1', files: 2, bytes: 40000 });
  assert.deepEqual(summary(ch.sent), [
    { t: 'begin', id: 1, name: 'Ordner/a.bin', size: 40000, batch: 'b1' },
    [1, PIECE_SIZE],
    [1, PIECE_SIZE],
    [1, 7232],
    { t: 'end', id: 1 },
    { t: 'begin', id: 0, name: 'Ordner/Leer', size: -1, batch: 'b1' },
    { t: 'begin', id: 2, name: 'leer.txt', size: 0, batch: 'b1' },
    { t: 'end', id: 2 },
    { t: 'done', batch: 'b1', paste: true, ctrl: true },
  ]);
  assert.ok(ch.sent[1].subarray(4).every((b) => b === 7));
  assert.deepEqual(progress.at(-1), { batch: 'b1', sent: 40000, total: 40000, name: 'leer.txt', fileSent: 0, fileSize: 0 });
});

test('sending waits while the queue is above its high-water mark and goes on when it drains', async () => {
  const ch = new FakeChannel();
  const ft = new FileTransfer(ch, { highWater: 64 * 1024, lowWater: 16 * 1024 });
  assert.equal(ch.bufferedAmountLowThreshold, 16 * 1024);
  let drains = 0;
  // The network side: empties the queue whenever the sender has stopped.
  const network = setInterval(() => {
    if (ch.bufferedAmount > 64 * 1024) {
      drains++;
      ch.drain();
    }
  }, 1);
  try {
    const result = await ft.send([{ name: 'gross.bin', blob: blobOf(1 << 20, 1) }], { batch: 'b2' });
    assert.equal(result.bytes, 1 << 20);
  } finally {
    clearInterval(network);
  }
  assert.ok(drains >= 10, `${drains} Mal geleert`);
  assert.ok(ch.maxQueued <= 64 * 1024 + PIECE_SIZE + 4, `höchstens ${ch.maxQueued} Bytes in der Warteschlange`);
});

test('a queue that drained before the wait began does not stall the sender', async () => {
  const ch = new FakeChannel();
  const ft = new FileTransfer(ch, { highWater: 1, lowWater: 0 });
  // No event ever fires: the queue reads as full when the sender looks, and
  // as drained by the time the wait begins.
  let asked = 0;
  Object.defineProperty(ch, 'bufferedAmount', { get: () => (asked++ % 2 === 0 ? 2 : 0) });
  ch.send = (data) => ch.sent.push(data);
  const result = await ft.send([{ name: 'x', blob: blobOf(3 * PIECE_SIZE, 2) }], { batch: 'b3' });
  assert.equal(result.bytes, 3 * PIECE_SIZE);
});

test('a channel that closes while the sender waits ends the send with an error', async () => {
  const ch = new FakeChannel();
  const ft = new FileTransfer(ch, { highWater: 1024, lowWater: 0 });
  const sending = ft.send([{ name: 'x', blob: blobOf(4 * PIECE_SIZE, 3) }], { batch: 'b4' });
  setTimeout(() => ch.close(), 5);
  await assert.rejects(sending, /Dateikanal geschlossen/);
});

test('a fetch asks with get and assembles files, short files and empty folders', async () => {
  const ch = new FakeChannel();
  const ft = new FileTransfer(ch);
  const fetching = ft.fetch('b5', { total: 8 });
  await tick();
  assert.deepEqual(ch.sent, [{ t: 'get', batch: 'b5' }]);
  const agent = [
    json({ t: 'begin', id: 1, name: 'Bilder/a.jpg', size: 5, batch: 'b5' }),
    piece(1, 1, 2, 3),
    piece(9, 6, 6), // no such file: dropped
    Uint8Array.of(0, 0).buffer, // too short: dropped
    piece(1, 4, 5),
    json({ t: 'end', id: 1, batch: '' }),
    json({ t: 'begin', id: 0, name: 'Bilder/leer', size: -1, batch: 'b5' }),
    json({ t: 'begin', id: 7, name: 'fremd.txt', size: 1, batch: 'anderer' }), // another batch: ignored
    'kein JSON',
    json({ t: 'begin', id: 2, name: 'c.txt', size: 3, batch: 'b5' }),
    piece(2, 9, 9), // a read failure on the agent's side: one byte short
    json({ t: 'end', id: 2 }),
    json({ t: 'done', batch: 'b5' }),
  ];
  for (const m of agent) ft.onMessage(m);
  const got = await fetching;
  const files = await Promise.all(
    got.files.map(async (f) => ({ id: f.id, name: f.name, size: f.size, complete: f.complete, bytes: [...new Uint8Array(await f.blob.arrayBuffer())] })),
  );
  assert.deepEqual(files, [
    { id: 1, name: 'Bilder/a.jpg', size: 5, complete: true, bytes: [1, 2, 3, 4, 5] },
    { id: 2, name: 'c.txt', size: 3, complete: false, bytes: [9, 9] },
  ]);
  assert.deepEqual(got.folders, ['Bilder/leer']);
});

test("a fetch fails with the agent's error, and fetches run one after the other", async () => {
  const ch = new FakeChannel();
  const ft = new FileTransfer(ch);
  const first = ft.fetch('alt');
  const second = ft.fetch('neu');
  await tick();
  // The second "get" waits until the first fetch has ended.
  assert.deepEqual(ch.sent, [{ t: 'get', batch: 'alt' }]);
  ft.onMessage(json({ t: 'done', batch: 'alt', error: 'Angebot nicht mehr gültig' }));
  await assert.rejects(first, { message: 'Angebot nicht mehr gültig' });
  await tick();
  assert.deepEqual(ch.sent.at(-1), { t: 'get', batch: 'neu' });
  ch.close();
  await assert.rejects(second, /Dateikanal geschlossen/);
});

test('clip-files on the control channel becomes the current offer', () => {
  const ft = new FileTransfer(new FakeChannel());
  const seen = [];
  ft.onOffer = (o) => seen.push(o);
  assert.equal(ft.handleControl({ t: 'clip', text: 'x' }), false);
  assert.equal(ft.handleControl({ t: 'clip-files', batch: '0123456789ab', count: 2, size: 30, names: ['Bilder', 'c.txt'], auto: true }), true);
  assert.deepEqual(seen, [{ batch: '0123456789ab', count: 2, size: 30, names: ['Bilder', 'c.txt'], auto: true }]);
  assert.deepEqual(ft.offer, seen[0]);
});
