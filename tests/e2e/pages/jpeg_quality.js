// The quality setting a JPEG was made with, read back from its luminance
// quantisation table: libjpeg (and so TurboJPEG) scales the standard table
// of the JPEG standard's Annex K by the quality, and every setting the
// agent uses gives a table sum of its own.

const STANDARD_LUMINANCE = [
  16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
  14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
  18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
];

// libjpeg's jpeg_quality_scaling and jpeg_add_quant_table with baseline
// limits; the sum is independent of the table's zigzag order.
function tableSum(quality) {
  const scale = quality < 50 ? Math.floor(5000 / quality) : 200 - quality * 2;
  return STANDARD_LUMINANCE.reduce((sum, v) => sum + Math.min(255, Math.max(1, Math.floor((v * scale + 50) / 100))), 0);
}

const QUALITY_BY_SUM = new Map();
for (let q = 100; q >= 1; q--) QUALITY_BY_SUM.set(tableSum(q), q);

// The sum of the 8-bit luminance table (id 0) of a JPEG file, or null.
function luminanceSum(jpeg) {
  if (jpeg.length < 4 || jpeg[0] !== 0xff || jpeg[1] !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= jpeg.length && jpeg[at] === 0xff) {
    const marker = jpeg[at + 1];
    const length = (jpeg[at + 2] << 8) | jpeg[at + 3];
    if (marker === 0xda) return null; // the scan starts: no table came
    if (marker === 0xdb) {
      for (let t = at + 4; t < at + 2 + length; ) {
        const precision = jpeg[t] >> 4;
        const id = jpeg[t] & 15;
        const size = precision ? 128 : 64;
        if (id === 0 && !precision) return jpeg.subarray(t + 1, t + 1 + size).reduce((s, v) => s + v, 0);
        t += 1 + size;
      }
    }
    at += 2 + length;
  }
  return null;
}

// The quality 1..100 of a JPEG made with the standard tables, or null.
export function jpegQuality(jpeg) {
  return QUALITY_BY_SUM.get(luminanceSum(jpeg)) ?? null;
}
