// The console's wire-format modules without a browser: frame and chunk
// layout, reassembly of frames from chunks, and input events.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { auditRequest } from '../../server/console/js/audit_query.js';
import { ANSWER_WAIT_MS, ClipAnswers } from '../../server/console/js/clip_answers.js';
import { ConnectionWatch } from '../../server/console/js/connection_watch.js';
import { FrameAssembler, MAX_HELD_BYTES, MAX_PENDING } from '../../server/console/js/frame_assembler.js';
import { chunkFrame, marshalFrame, parseFrame, readChunk } from '../../server/console/js/frame_format.js';
import { encodeInputEvent, fromKeyboardEvent, fromWheelEvent, mouseDown } from '../../server/console/js/input_events.js';

const bytes = (...v) => new Uint8Array(v);

test('a frame without tiles is the seven header bytes', () => {
  assert.deepEqual(marshalFrame(1920, 1080, []), bytes(1, 0x07, 0x80, 0x04, 0x38, 0, 0));
});

test('frames survive marshal and parse; a short frame gives its whole tiles', () => {
  const tiles = [
    { x: 64, y: 0, w: 128, h: 64, jpeg: bytes(1, 2, 3) },
    { x: 0, y: 64, w: 1000, h: 56, jpeg: bytes(9) },
  ];
  const data = marshalFrame(1000, 120, tiles);
  assert.equal(data.length, 7 + 12 + 3 + 12 + 1);
  const parsed = parseFrame(data);
  assert.equal(parsed.width, 1000);
  assert.equal(parsed.height, 120);
  assert.deepEqual(
    parsed.tiles.map((t) => ({ ...t, jpeg: [...t.jpeg] })),
    tiles.map((t) => ({ ...t, jpeg: [...t.jpeg] })),
  );
  assert.equal(parseFrame(data.subarray(0, data.length - 1)).tiles.length, 1);
  assert.equal(parseFrame(bytes(2, 0, 1, 0, 1, 0, 0)), null);
  assert.equal(parseFrame(bytes(1, 0, 1)), null);
});

test('chunks carry at most 16376 bytes of the frame each', () => {
  const one = chunkFrame(7, new Uint8Array(16376));
  assert.equal(one.length, 1);
  assert.equal(one[0].length, 16384);
  const two = chunkFrame(0x01020304, new Uint8Array(16377).fill(5));
  assert.equal(two.length, 2);
  assert.deepEqual([...two[1]], [1, 2, 3, 4, 0, 1, 0, 2, 5]);
  assert.deepEqual(chunkFrame(1, new Uint8Array(0)), []);
  assert.equal(readChunk(bytes(0, 0, 0, 1, 0, 2, 0, 2)), null, 'index not below count');
  assert.equal(readChunk(bytes(0, 0, 0, 1, 0, 0, 0)), null, 'short');
});

// One chunk of frame `seq` with `payload` bytes (the first is the index).
function chunk(seq, index, count, payload = 1) {
  const c = new Uint8Array(8 + payload);
  new DataView(c.buffer).setUint32(0, seq);
  new DataView(c.buffer).setUint16(4, index);
  new DataView(c.buffer).setUint16(6, count);
  c[8] = index;
  return c;
}

// The chunks of frame `seq`, `count` of them, each carrying its own index as payload.
function frameChunks(seq, count) {
  return Array.from({ length: count }, (_, i) => chunk(seq, i, count));
}

test('the assembler completes frames from chunks in any order, repeats counted once', () => {
  const a = new FrameAssembler();
  const [c0, c1, c2] = frameChunks(1, 3);
  assert.equal(a.push(c2), null);
  assert.equal(a.push(c0), null);
  assert.equal(a.push(c0), null, 'repeated');
  const done = a.push(c1.buffer);
  assert.equal(done.seq, 1);
  assert.deepEqual([...done.data], [0, 1, 2]);
});

test('the assembler drops stale frames, older incomplete ones and disagreeing counts', () => {
  const a = new FrameAssembler();
  assert.equal(a.push(frameChunks(0, 1)[0]), null, 'frame 0 is never complete');
  const seven = frameChunks(7, 2);
  assert.equal(a.push(seven[0]), null);
  assert.equal(a.push(frameChunks(8, 1)[0]).seq, 8);
  assert.equal(a.push(seven[1]), null, 'frame 7 was dropped when 8 completed');
  assert.equal(a.push(frameChunks(5, 1)[0]), null, 'older than the last');
  const nine = frameChunks(9, 2);
  assert.equal(a.push(nine[0]), null);
  assert.equal(a.push(frameChunks(9, 3)[2]), null, 'count disagrees with the first chunk');
  assert.equal(a.push(nine[1]).seq, 9);
});

test('a sender never completing its frames cannot make the assembler hold more than its bounds', () => {
  const cases = [
    // [what, chunks sent: [seq, index, count, payload]…]
    ['rising numbers, one chunk each of the most chunks allowed', (i) => [i + 1, 0, 4096, 1]],
    ['full chunks spread over frames', (i) => [(i % 8) + 1, Math.floor(i / 8), 4096, 16376]],
    ['full chunks of one frame that can never fit', (i) => [1, i, 4096, 16376 + 8192]],
  ];
  for (const [what, next] of cases) {
    const a = new FrameAssembler();
    for (let i = 0; i < 6000; i++) {
      assert.equal(a.push(chunk(...next(i))), null, what);
      assert.ok(a.pending.size <= MAX_PENDING, `${what}: ${a.pending.size} Bilder`);
      assert.ok(a.heldBytes() <= MAX_HELD_BYTES, `${what}: ${a.heldBytes()} Bytes`);
    }
    const [c0, c1] = frameChunks(100000, 2);
    assert.equal(a.push(c0), null, what);
    assert.equal(a.push(c1)?.seq, 100000, `${what}: ein echtes Bild kommt danach noch an`);
  }
});

test('the assembler refuses a frame announcing more chunks than it may hold', () => {
  const a = new FrameAssembler();
  assert.equal(a.push(chunk(1, 0, 65535)), null);
  assert.equal(a.pending.size, 0);
  assert.equal(a.push(chunk(2, 0, 1))?.seq, 2);
});

test('input events are the agent JSON with integers only', () => {
  assert.equal(encodeInputEvent(mouseDown(10.7, 20.2, 2)), '{"t":"md","x":10,"y":20,"b":2}');
  assert.deepEqual(fromKeyboardEvent({ type: 'keydown', code: 'NumpadEnter' }), { t: 'kd', c: 'NumpadEnter' });
  assert.equal(fromKeyboardEvent({ type: 'keyup', code: '' }), null);
  assert.deepEqual(fromWheelEvent({ deltaMode: 0, deltaX: 0, deltaY: 100 }), { t: 'wh', dx: 0, dy: 120 });
  assert.deepEqual(fromWheelEvent({ deltaMode: 1, deltaX: -3, deltaY: 0 }), { t: 'wh', dx: -120, dy: 0 });
  assert.equal(fromWheelEvent({ deltaMode: 0, deltaX: 0, deltaY: 0 }), null);
});

// Timers the test fires by hand.
function fakeTimers() {
  const pending = new Map();
  let next = 1;
  return {
    setTimeout: (fn) => (pending.set(next, fn), next++),
    clearTimeout: (id) => pending.delete(id),
    fire: () => [...pending.entries()].forEach(([id, fn]) => (pending.delete(id), fn())),
    count: () => pending.size,
  };
}

test('no direct connection is noticed once: at ICE failure or when none came after the answer', () => {
  const cases = [
    // [what, steps, expected reports]
    ['ICE fails', (w) => (w.answered(), w.iceState('checking'), w.iceState('failed')), ['failed']],
    ['nothing within the limit', (w, t) => (w.answered(), w.iceState('checking'), t.fire()), ['timeout']],
    ['connected in time', (w, t) => (w.answered(), w.iceState('connected'), t.fire(), w.iceState('failed')), []],
    ['a later loss is no missing route', (w) => (w.answered(), w.iceState('completed'), w.iceState('disconnected'), w.iceState('failed')), []],
    ['failure then timeout reports once', (w, t) => (w.answered(), w.iceState('failed'), t.fire(), w.iceState('failed')), ['failed']],
    ['no answer yet, no timer', (w, t) => t.fire(), []],
    ['stopped with the session', (w, t) => (w.answered(), w.stop(), t.fire(), w.iceState('failed')), []],
  ];
  for (const [what, steps, want] of cases) {
    const timers = fakeTimers();
    const reports = [];
    const watch = new ConnectionWatch((why) => reports.push(why), { timers });
    steps(watch, timers);
    assert.deepEqual(reports, want, what);
    assert.equal(timers.count(), 0, `${what}: Zeitgeber übrig`);
  }
});

test("a customer's clipboard text is taken only as asked for: by auto-sync or as the answer to a request", () => {
  const cases = [
    // [what, steps, expected verdicts of the clip messages in the steps]
    ['unasked text while auto-sync is off', [['clip', false, {}]], [false]],
    ['the answer to a request', [['ask'], ['clip', false, {}]], [true]],
    ['a second answer to one request', [['ask'], ['clip', false, {}], ['clip', false, {}]], [true, false]],
    ['an answer after the wait', [['ask'], ['wait', ANSWER_WAIT_MS], ['clip', false, {}]], [false]],
    ['a copy while auto-sync is off', [['clip', false, { auto: true }]], [false]],
    ['a copy while auto-sync is on', [['clip', true, { auto: true }]], [true]],
    ['unasked text while auto-sync is on', [['clip', true, {}]], [false]],
    ['a copy uses up no request', [['ask'], ['clip', true, { auto: true }], ['clip', false, {}]], [true, true]],
  ];
  for (const [what, steps, want] of cases) {
    let now = 1000;
    const answers = new ClipAnswers(() => now);
    const got = [];
    for (const [step, autoOn, msg] of steps) {
      if (step === 'ask') answers.asked();
      if (step === 'wait') now += autoOn;
      if (step === 'clip') got.push(answers.takes({ t: 'clip', text: 'IBAN', ...msg }, autoOn));
    }
    assert.deepEqual(got, want, what);
  }
});

test('the audit filters become one request: days in local time, both included, and paging by id', () => {
  assert.deepEqual(auditRequest({ kind: '', tech: ' ', device: '', fromDate: '', toDate: '' }), { type: 'audit', limit: 100 });
  const from = new Date(2026, 11, 1).getTime() / 1000;
  const to = new Date(2026, 11, 4).getTime() / 1000; // the end of 3 December
  assert.deepEqual(auditRequest({ kind: 'session', tech: ' anna ', device: 'dev-1', fromDate: '2026-12-01', toDate: '2026-12-03' }, 42, 50), {
    type: 'audit',
    limit: 50,
    kind: 'session',
    tech: 'anna',
    device: 'dev-1',
    from,
    to,
    before: 42,
  });
  assert.equal(auditRequest({ fromDate: '1.12.2026' }).from, undefined);
});
