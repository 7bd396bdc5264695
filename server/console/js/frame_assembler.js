// Gathers the chunks of the "screen" channel into whole frames.
//
// Chunks of a frame may come in any order; repeated ones count once. A frame
// numbered at or below the last completed one is stale and dropped, and a
// completed frame drops every older frame still incomplete, so a lost chunk
// costs at most that frame.
//
// The sender chooses numbers and counts, so what is held for unfinished
// frames is bounded: at most MAX_PENDING frames and MAX_HELD_BYTES of their
// chunks; making room drops the oldest unfinished frame. A frame announcing
// more chunks than fit in that is refused outright.

import { readChunk } from './frame_format.js';

export const MAX_PENDING = 4;
export const MAX_HELD_BYTES = 64 * 1024 * 1024;
const CHUNK_PAYLOAD = 16376;

export class FrameAssembler {
  constructor() {
    this.reset();
  }

  // Forgets everything; the next frame of any number is accepted.
  reset() {
    this.pending = new Map(); // seq -> {slots, got, bytes}
    this.held = 0;
    this.last = 0;
  }

  // Takes one channel message; gives {seq, data} when it completed a frame,
  // otherwise null.
  push(message) {
    const chunk = readChunk(message);
    if (!chunk || chunk.seq <= this.last) return null;
    let frame = this.pending.get(chunk.seq);
    if (!frame) {
      if (chunk.count * CHUNK_PAYLOAD > MAX_HELD_BYTES) return null;
      while (this.pending.size >= MAX_PENDING) this.dropOldest();
      frame = { slots: new Array(chunk.count).fill(null), got: 0, bytes: 0 };
      this.pending.set(chunk.seq, frame);
    }
    // A chunk whose count disagrees with the frame's first chunk.
    if (chunk.index >= frame.slots.length) return null;
    if (frame.slots[chunk.index] !== null) return null;
    const size = chunk.payload.length;
    while (this.held + size > MAX_HELD_BYTES && this.pending.size > 1) this.dropOldest(chunk.seq);
    if (this.held + size > MAX_HELD_BYTES) {
      this.drop(chunk.seq);
      return null;
    }
    // The message's buffer may be reused by its sender; keep a copy.
    frame.slots[chunk.index] = chunk.payload.slice();
    frame.got++;
    frame.bytes += size;
    this.held += size;
    if (frame.got < frame.slots.length) return null;

    for (const seq of [...this.pending.keys()]) {
      if (seq <= chunk.seq) this.drop(seq);
    }
    this.last = chunk.seq;

    let total = 0;
    for (const s of frame.slots) total += s.length;
    const data = new Uint8Array(total);
    let at = 0;
    for (const s of frame.slots) {
      data.set(s, at);
      at += s.length;
    }
    return { seq: chunk.seq, data };
  }

  // Bytes held for unfinished frames.
  heldBytes() {
    return this.held;
  }

  drop(seq) {
    const frame = this.pending.get(seq);
    if (!frame) return;
    this.held -= frame.bytes;
    this.pending.delete(seq);
  }

  // Drops the unfinished frame with the lowest number other than `keep`.
  dropOldest(keep) {
    let oldest = null;
    for (const seq of this.pending.keys()) {
      if (seq !== keep && (oldest === null || seq < oldest)) oldest = seq;
    }
    if (oldest !== null) this.drop(oldest);
  }
}
