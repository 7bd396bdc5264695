// Encodes the technician's screen for the "share" channel: the picture is cut
// into bands of 64 rows, each changed band becomes one JPEG tile made by the
// browser's own encoder, and the tiles go out as one numbered frame in
// chunks (frame_format.js). Frames are numbered from 1; a frame in which
// nothing changed is not sent and takes no number. The first frame, and the
// first after a size change or reset(), carries every band.

import { chunkFrame, marshalFrame } from './frame_format.js';

export const BAND_HEIGHT = 64;

export class ShareEncoder {
  constructor({ quality = 0.7 } = {}) {
    this.quality = quality; // 0..1, as the browser's JPEG encoder takes it
    this.seq = 0;
    this.prev = null; // Uint32Array of the pixels the customer has
    this.width = 0;
    this.height = 0;
    this.work = null;
  }

  // The next frame sends every band.
  reset() {
    this.prev = null;
  }

  // Encodes the current picture of `source` (a canvas, an OffscreenCanvas, a
  // video element or an ImageBitmap). Gives {seq, chunks: [Uint8Array]} or
  // null when nothing changed since the last frame.
  async encode(source) {
    const width = source.videoWidth || source.width;
    const height = source.videoHeight || source.height;
    if (!(width > 0 && height > 0)) return null;
    const ctx = this.workContext(width, height);
    ctx.drawImage(source, 0, 0);
    const image = ctx.getImageData(0, 0, width, height);
    const pixels = new Uint32Array(image.data.buffer);

    const whole = !this.prev || this.width !== width || this.height !== height;
    const tiles = [];
    for (let y = 0; y < height; y += BAND_HEIGHT) {
      const h = Math.min(BAND_HEIGHT, height - y);
      const from = y * width;
      const to = from + h * width;
      if (!whole && sameBand(pixels, this.prev, from, to)) continue;
      tiles.push({ x: 0, y, w: width, h, jpeg: await this.encodeBand(image, y, h) });
    }
    this.prev = pixels;
    this.width = width;
    this.height = height;
    if (tiles.length === 0) return null;

    this.seq = (this.seq + 1) >>> 0;
    return { seq: this.seq, chunks: chunkFrame(this.seq, marshalFrame(width, height, tiles)) };
  }

  workContext(width, height) {
    if (!this.work || this.work.width !== width || this.work.height !== height) {
      this.work = makeCanvas(width, height);
      this.workCtx = this.work.getContext('2d', { willReadFrequently: true });
    }
    return this.workCtx;
  }

  async encodeBand(image, y, h) {
    const band = makeCanvas(image.width, h);
    band.getContext('2d').putImageData(image, 0, -y, 0, y, image.width, h);
    const blob = band.convertToBlob
      ? await band.convertToBlob({ type: 'image/jpeg', quality: this.quality })
      : await new Promise((resolve) => band.toBlob(resolve, 'image/jpeg', this.quality));
    return new Uint8Array(await blob.arrayBuffer());
  }
}

// Sends a frame's chunks in order, waiting while more than `highWater` bytes
// are queued on the channel, so a slow link is not flooded.
export async function sendChunks(channel, chunks, highWater = 1 << 20) {
  for (const chunk of chunks) {
    if (channel.readyState !== 'open') throw new Error('Kanal geschlossen');
    while (channel.bufferedAmount > highWater) {
      await new Promise((resolve) => setTimeout(resolve, 5));
      if (channel.readyState !== 'open') throw new Error('Kanal geschlossen');
    }
    channel.send(chunk);
  }
}

function sameBand(a, b, from, to) {
  for (let i = from; i < to; i++) if (a[i] !== b[i]) return false;
  return true;
}

function makeCanvas(width, height) {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}
