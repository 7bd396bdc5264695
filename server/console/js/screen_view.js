// Shows the customer's screen: takes the messages of the "screen" channel,
// decodes each completed frame's JPEG tiles with the browser's own decoder,
// draws them onto a canvas in frame order and acknowledges every frame once
// it is drawn. The agent sends at most three frames ahead of the last
// acknowledgement, so acknowledging after drawing keeps it at the speed of
// this view.

import { FrameAssembler } from './frame_assembler.js';
import { parseFrame } from './frame_format.js';

export class ScreenView {
  // `sendControl` takes one control message as JSON text.
  constructor(canvas, sendControl) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
    this.sendControl = sendControl;
    this.assembler = new FrameAssembler();
    this.drawing = Promise.resolve();
    this.framesDrawn = 0;
    this.lastSeq = 0;
    this.lastTiles = []; // [{x, y, w, h}] of the last frame drawn
    this.onFrame = null; // called with {seq, width, height, tiles} after each frame
  }

  // One message of the "screen" channel (an ArrayBuffer).
  onMessage(message) {
    const done = this.assembler.push(message);
    if (!done) return;
    const frame = parseFrame(done.data);
    // Frames are drawn one after the other, whatever their decoding takes.
    this.drawing = this.drawing.then(() => this.draw(done.seq, frame)).catch((err) => {
      console.error('Bild', done.seq, err);
    });
  }

  // Resolves once every frame completed so far is drawn.
  idle() {
    return this.drawing;
  }

  async draw(seq, frame) {
    if (frame && frame.width > 0 && frame.height > 0) {
      // Decoding runs in parallel; drawing keeps the tiles' order.
      const pictures = await Promise.all(frame.tiles.map((t) => decodeTile(t.jpeg)));
      if (this.canvas.width !== frame.width || this.canvas.height !== frame.height) {
        // Resizing clears the canvas; the agent sends a whole frame then.
        this.canvas.width = frame.width;
        this.canvas.height = frame.height;
      }
      frame.tiles.forEach((t, i) => {
        const picture = pictures[i];
        if (!picture) return; // a tile that does not decode is skipped
        this.ctx.drawImage(picture, t.x, t.y);
        picture.close();
      });
      this.lastTiles = frame.tiles.map(({ x, y, w, h }) => ({ x, y, w, h }));
    }
    this.framesDrawn++;
    this.lastSeq = seq;
    this.sendControl(JSON.stringify({ t: 'ack', seq }));
    if (this.onFrame && frame) {
      this.onFrame({ seq, width: frame.width, height: frame.height, tiles: this.lastTiles });
    }
  }
}

// The tile as a picture to draw (closed after drawing), decoded off the
// main thread; null when it is no JPEG the browser reads. ImageDecoder takes
// the bytes where they are, while a Blob first travels to the browser
// process and back, which costs more than the decoding itself.
async function decodeTile(jpeg) {
  try {
    if (typeof ImageDecoder === 'function') {
      const decoder = new ImageDecoder({
        data: jpeg,
        type: 'image/jpeg',
        colorSpaceConversion: 'none',
        premultiplyAlpha: 'none',
      });
      try {
        return (await decoder.decode()).image;
      } finally {
        decoder.close();
      }
    }
    const blob = new Blob([jpeg], { type: 'image/jpeg' });
    return await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    return null;
  }
}
