// Checks of the console steering the screen stream: "refresh" and "quality"
// (on any desktop), "fps" and "monitor" (on the synthetic desktop, whose
// picture and monitors the host changes on request). The frames are read as
// they arrived at the page (session_page.js logs each with its tiles' JPEG
// sizes and qualities).

// A quality far from the default, and what its frames of the synthetic
// picture must save at least.
const lowQuality = 20;
const maxLowBytesShare = 0.8;
// The low frame rate that the stream must follow, and the bounds of the
// measured rate at it: the pacing caps it at the setting (plus arrival
// jitter); a loaded machine may lose a frame or two.
const lowFps = 2;
const lowRateBounds = [1.2, 2.6];
// At the default rate the stream must be clearly faster than at the low one.
const minRateFactor = 2;
// Frames the agent sends ahead of the console's acknowledgements.
const maxUnacked = 3;

import { same } from './driver_common.mjs';

// t: {check, expect, eventually, ev, request, sendControl, control}
export function streamSteering(t) {
  const { expect, eventually, ev } = t;

  const lastSeq = async () => (await ev(() => window.orlo.lastFrame()))?.seq ?? 0;
  const session = () => t.request({ type: 'session' });

  // The first frame after `seq` that `pred` accepts, with the frames that
  // arrived before it.
  const frameAfter = async (seq, pred, what) => {
    let frames = [];
    await eventually(async () => {
      frames = await ev((s) => window.orlo.framesAfter(s), seq);
      return frames.some(pred);
    }, what, 15000).catch((err) => {
      throw new Error(`${err.message}; danach ${frames.length} Bilder: ${frames.slice(-3).map(describe).join('; ')}`);
    });
    const i = frames.findIndex(pred);
    return { frame: frames[i], earlier: frames.slice(0, i) };
  };

  const describe = (f) => `${f.seq} ${f.width}x${f.height} Q${qualities(f).join('/')} ${JSON.stringify(f.tiles.map(({ x, y, w, h }) => [x, y, w, h]))}`;
  const qualities = (f) => [...new Set(f.tiles.map((a) => a.quality))];
  const bytes = (f) => f.tiles.reduce((n, a) => n + a.bytes, 0);
  // Tiles that cover the whole w x h picture, each pixel once.
  const isWhole = (f, w, h) =>
    f.width === w &&
    f.height === h &&
    f.tiles.every((a) => a.x >= 0 && a.y >= 0 && a.x + a.w <= w && a.y + a.h <= h) &&
    f.tiles.reduce((n, a) => n + a.w * a.h, 0) === w * h &&
    !f.tiles.some((a, i) => f.tiles.slice(i + 1).some((b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h));

  // The whole frame at quality `q` that a request made after frame `before`
  // brings. On a `still` picture it is the very next frame; on a changing
  // one, frames encoded before the agent took the request may still come
  // first: at most as many as may be unacknowledged. None of those carries
  // `q` when the request changed the quality.
  const wholeAfter = async (before, q, { w, h, still, newQuality }) => {
    const { frame, earlier } = await frameAfter(before, (f) => isWhole(f, w, h), `ganzes Bild ${w}x${h}`);
    const inFlight = still ? 0 : maxUnacked;
    expect(earlier.length <= inFlight, `${earlier.length} Bilder vor dem ganzen: ${earlier.map(describe).join('; ')}`);
    expect(same(qualities(frame), [q]), `ganzes Bild mit Qualität ${qualities(frame)} statt ${q}`);
    if (newQuality) {
      const early = earlier.find((f) => qualities(f).includes(q));
      expect(!early, `Teilbild mit Qualität ${q} vor dem ganzen: ${early && describe(early)}`);
    }
    return frame;
  };

  const matchesDesktop = async () => {
    const c = await ev(() => window.orlo.compareWithDesktop());
    expect(c.canvasW === c.w && c.canvasH === c.h, `Bild ${c.canvasW}x${c.canvasH} statt ${c.w}x${c.h}`);
    expect(c.meanError < 3 && c.worstBlockError < 8, `Abweichung ${c.meanError.toFixed(2)} / ${c.worstBlockError.toFixed(2)}`);
  };

  return {
    // "refresh" on an unchanged picture: a whole frame at the same quality.
    // `still`: the picture does not change by itself, so no frame comes
    // without it (on a real desktop a caret may blink).
    async refresh(screen) {
      const { still } = screen;
      await t.check('"refresh" sends the unchanged picture whole', async () => {
        const { quality } = await session();
        const before = await lastSeq();
        if (still) {
          await new Promise((r) => setTimeout(r, 700));
          expect((await lastSeq()) === before, 'Bild ohne Änderung gesendet');
        }
        await t.sendControl({ t: 'refresh' });
        const f = await wholeAfter(before, quality, screen);
        if (still) await matchesDesktop();
        return `Bild ${f.seq}: ${f.tiles.length} Kacheln, ${bytes(f)} Bytes bei Qualität ${quality}`;
      });
    },

    // "quality": the next frame is whole and encoded at the new quality,
    // smaller at a low one; back at the old quality, a `still` picture
    // gives the same bytes tile for tile as before.
    async quality(screen) {
      const { still } = screen;
      await t.check('"quality" gives a whole frame at the new quality', async () => {
        const { quality } = await session();
        let before = await lastSeq();
        await t.sendControl({ t: 'refresh' });
        const base = await wholeAfter(before, quality, screen);

        before = await lastSeq();
        await t.sendControl({ t: 'quality', v: lowQuality });
        const low = await wholeAfter(before, lowQuality, { ...screen, newQuality: true });
        expect((await session()).quality === lowQuality, 'Qualität der Sitzung');
        // Flat areas (a real desktop) cost little at any quality; the
        // synthetic picture's gradients show the difference.
        const share = still ? maxLowBytesShare : 1;
        expect(bytes(low) < share * bytes(base), `${bytes(low)} Bytes bei ${lowQuality}, ${bytes(base)} bei ${quality}`);

        before = await lastSeq();
        await t.sendControl({ t: 'quality', v: quality });
        const back = await wholeAfter(before, quality, { ...screen, newQuality: true });
        if (still) {
          expect(same(back.tiles, base.tiles), `Kacheln bei ${quality} anders als zuvor: ${bytes(back)} statt ${bytes(base)} Bytes`);
          await matchesDesktop();
        }
        return `Qualität ${quality}: ${bytes(base)} Bytes, ${lowQuality}: ${bytes(low)} Bytes (${((100 * bytes(low)) / bytes(base)).toFixed(0)} %), wieder ${quality}: ${bytes(back)} Bytes`;
      });
    },

    // "fps" on a picture that changes all the time: the frame rate follows
    // a low setting and comes back at the default.
    async frameRate() {
      await t.check('"fps" sets the frame rate of a changing picture', async () => {
        const { fps } = await session();
        // One tile, changed far more often than any frame rate.
        await t.request({ type: 'desk-animate', ms: 10, x: 1216, y: 640, w: 64, h: 64 });
        try {
          const measure = () => ev((ms) => window.orlo.frameRate(ms), 4000);
          const high = await measure();
          await t.sendControl({ t: 'fps', v: lowFps });
          expect((await session()).fps === lowFps, 'fps der Sitzung');
          // The cycle running at the change still sleeps its old interval.
          await new Promise((r) => setTimeout(r, 600));
          const low = await measure();
          await t.sendControl({ t: 'fps', v: fps });
          const line = `${fps} fps: ${high.rate.toFixed(1)} Bilder/s (${high.frames}), ${lowFps} fps: ${low.rate.toFixed(1)} Bilder/s (${low.frames})`;
          expect(low.rate >= lowRateBounds[0] && low.rate <= lowRateBounds[1], `${line}: bei ${lowFps} fps außerhalb ${lowRateBounds.join('…')}`);
          expect(high.rate >= minRateFactor * low.rate, `${line}: bei ${fps} fps nicht schneller`);
          return line;
        } finally {
          await t.request({ type: 'desk-animate', ms: 0 });
        }
      });
    },

    // "monitor" with a second monitor plugged in: a hello naming the shown
    // one and a whole frame of its size and picture; input goes relative to
    // it; -1 shows both together; 0 goes back.
    async monitors({ first }) {
      await t.check('"monitor" switches to the second monitor, to all and back', async () => {
        const { quality } = await session();
        const second = { index: 1, name: 'SYNTH2', x: first.w, y: 0, w: 800, h: 600, primary: false };
        await t.request({ type: 'desk-monitors', monitors: [first, second] });
        const sizes = [];
        try {
          for (const [i, w, h] of [[1, second.w, second.h], [-1, first.w + second.w, first.h], [0, first.w, first.h]]) {
            const seen = (await t.control()).length;
            const before = await lastSeq();
            await t.sendControl({ t: 'monitor', i });
            const hello = await eventually(
              async () => (await t.control()).slice(seen).find((m) => m.t === 'hello'),
              `hello nach monitor ${i}`,
              10000,
            );
            expect(hello.monitor === i, `hello mit monitor ${hello.monitor} statt ${i}`);
            expect(same(hello.monitors, [first, second]), `monitors ${JSON.stringify(hello.monitors)}`);
            await wholeAfter(before, quality, { w, h, still: true });
            await matchesDesktop();
            sizes.push(`${i}: ${w}x${h}`);
            if (i === 1) {
              const from = (await t.request({ type: 'desk-inputs' })).inputs.length;
              await ev((e) => window.orlo.sendInput(e), { t: 'mm', x: 5, y: 6 });
              const got = await eventually(async () => (await t.request({ type: 'desk-inputs' })).inputs[from], 'Eingabe', 10000);
              expect(got.monitor === 1 && got.x === 5 && got.y === 6, `Eingabe ${JSON.stringify(got)}`);
            }
          }
        } finally {
          await t.request({ type: 'desk-monitors', monitors: [first] });
        }
        return sizes.join(', ');
      });
    },
  };
}
