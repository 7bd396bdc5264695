// Gathers the chunks of the "screen" channel into whole frames.
//
// Chunks of a frame may come in any order; repeated ones count once. A frame
// numbered at or below the last completed one is stale and dropped, and a
// completed frame drops every older frame still incomplete, so a lost chunk
// costs at most that frame.

import { readChunk } from './frame_format.js';

export class FrameAssembler {
  constructor() {
    this.reset();
  }

  // Forgets everything; the next frame of any number is accepted.
  reset() {
    this.pending = new Map(); // seq -> {slots, got}
    this.last = 0;
  }

  // Takes one channel message; gives {seq, data} when it completed a frame,
  // otherwise null.
  push(message) {
    const chunk = readChunk(message);
    if (!chunk || chunk.seq <= this.last) return null;
    let frame = this.pending.get(chunk.seq);
    if (!frame) {
      frame = { slots: new Array(chunk.count).fill(null), got: 0 };
      this.pending.set(chunk.seq, frame);
    }
    // A chunk whose count disagrees with the frame's first chunk.
    if (chunk.index >= frame.slots.length) return null;
    if (frame.slots[chunk.index] === null) {
      // The message's buffer may be reused by its sender; keep a copy.
      frame.slots[chunk.index] = chunk.payload.slice();
      frame.got++;
    }
    if (frame.got < frame.slots.length) return null;

    this.pending.delete(chunk.seq);
    for (const seq of this.pending.keys()) {
      if (seq < chunk.seq) this.pending.delete(seq);
    }
    this.last = chunk.seq;

    let size = 0;
    for (const s of frame.slots) size += s.length;
    const data = new Uint8Array(size);
    let at = 0;
    for (const s of frame.slots) {
      data.set(s, at);
      at += s.length;
    }
    return { seq: chunk.seq, data };
  }
}
