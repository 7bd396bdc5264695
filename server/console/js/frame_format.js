// The frame and chunk format of the "screen" and "share" data channels.
//
// A frame is one picture update: a format byte (1), the picture's width and
// height and the number of tiles (2 bytes each), then per tile its x, y,
// width, height (2 bytes each), the length L of its JPEG data (4 bytes) and
// L bytes of a complete JPEG file. A frame travels as numbered chunks of at
// most 16384 bytes: frame number (4 bytes), chunk index and chunk count
// (2 bytes each), then the next bytes of the frame. Every number is unsigned
// big-endian.

export const FRAME_FORMAT = 1;
export const FRAME_HEADER_SIZE = 7;
export const TILE_HEADER_SIZE = 12;
export const CHUNK_HEADER_SIZE = 8;
export const CHUNK_PAYLOAD_SIZE = 16376;

// A view of the bytes of an ArrayBuffer, a typed array or a DataView.
export function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

// {seq, index, count, payload} of one chunk, or null when the message is
// too short or its index does not fit its count.
export function readChunk(message) {
  const bytes = asBytes(message);
  if (bytes.length < CHUNK_HEADER_SIZE) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const seq = view.getUint32(0);
  const index = view.getUint16(4);
  const count = view.getUint16(6);
  if (count === 0 || index >= count) return null;
  return { seq, index, count, payload: bytes.subarray(CHUNK_HEADER_SIZE) };
}

// {width, height, tiles: [{x, y, w, h, jpeg}]} of one frame, or null when it
// is not a frame of this format. A frame that ends early gives the tiles
// that are complete; `jpeg` views the frame's own bytes.
export function parseFrame(data) {
  const bytes = asBytes(data);
  if (bytes.length < FRAME_HEADER_SIZE || bytes[0] !== FRAME_FORMAT) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint16(1);
  const height = view.getUint16(3);
  const count = view.getUint16(5);
  const tiles = [];
  let at = FRAME_HEADER_SIZE;
  for (let i = 0; i < count; i++) {
    if (bytes.length - at < TILE_HEADER_SIZE) break;
    const length = view.getUint32(at + 8);
    if (bytes.length - at - TILE_HEADER_SIZE < length) break;
    tiles.push({
      x: view.getUint16(at),
      y: view.getUint16(at + 2),
      w: view.getUint16(at + 4),
      h: view.getUint16(at + 6),
      jpeg: bytes.subarray(at + TILE_HEADER_SIZE, at + TILE_HEADER_SIZE + length),
    });
    at += TILE_HEADER_SIZE + length;
  }
  return { width, height, tiles };
}

// The bytes of a frame of width x height with `tiles` ({x, y, w, h, jpeg}).
export function marshalFrame(width, height, tiles) {
  let size = FRAME_HEADER_SIZE;
  for (const t of tiles) size += TILE_HEADER_SIZE + t.jpeg.byteLength;
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  bytes[0] = FRAME_FORMAT;
  view.setUint16(1, width & 0xffff);
  view.setUint16(3, height & 0xffff);
  view.setUint16(5, tiles.length & 0xffff);
  let at = FRAME_HEADER_SIZE;
  for (const t of tiles) {
    const jpeg = asBytes(t.jpeg);
    view.setUint16(at, t.x & 0xffff);
    view.setUint16(at + 2, t.y & 0xffff);
    view.setUint16(at + 4, t.w & 0xffff);
    view.setUint16(at + 6, t.h & 0xffff);
    view.setUint32(at + 8, jpeg.length);
    bytes.set(jpeg, at + TILE_HEADER_SIZE);
    at += TILE_HEADER_SIZE + jpeg.length;
  }
  return bytes;
}

// The chunks of frame number `seq`, in index order; none for empty data.
export function chunkFrame(seq, data) {
  const bytes = asBytes(data);
  const count = Math.ceil(bytes.length / CHUNK_PAYLOAD_SIZE);
  if (count > 0xffff) throw new RangeError(`frame too large: ${bytes.length} bytes`);
  const chunks = [];
  for (let i = 0; i < count; i++) {
    const part = bytes.subarray(i * CHUNK_PAYLOAD_SIZE, Math.min(bytes.length, (i + 1) * CHUNK_PAYLOAD_SIZE));
    const chunk = new Uint8Array(CHUNK_HEADER_SIZE + part.length);
    const view = new DataView(chunk.buffer);
    view.setUint32(0, seq >>> 0);
    view.setUint16(4, i);
    view.setUint16(6, count);
    chunk.set(part, CHUNK_HEADER_SIZE);
    chunks.push(chunk);
  }
  return chunks;
}
