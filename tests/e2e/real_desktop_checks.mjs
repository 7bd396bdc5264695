// Checks of a session on a real desktop (Wine's, or an X server's), against
// the target window (target_window.mjs): the console's picture shows the window
// where it is, pixel for pixel as the window's own screen picture within
// JPEG's error, a change of the window gives new frames, and a click and a
// typed text from the console reach its edit control.

// The colour the target window changes to; it starts with the one it reports.
const secondColor = '30C060';
// Mean JPEG error of a solid area is a few steps; a wrong picture is far off.
const colorTolerance = 12;
// Mean absolute error per channel between the console's picture and the
// window's own screen picture, over all and in the worst 64x64 block: JPEG at
// quality 70 stays well below these; a shifted, stale or torn picture does not.
const maxMeanError = 3;
const maxBlockError = 8;
// Nine characters of the system font leave far more dark pixels than this
// in the picture of the edit control; a caret leaves fewer.
const minTextPixels = 60;

function rgb(hex) {
  return { r: parseInt(hex.slice(0, 2), 16), g: parseInt(hex.slice(2, 4), 16), b: parseInt(hex.slice(4, 6), 16) };
}

function near(sample, hex) {
  const want = rgb(hex);
  return ['r', 'g', 'b'].every((k) => sample[k] !== undefined && Math.abs(sample[k] - want[k]) <= colorTolerance);
}

function overlaps(tile, rect) {
  return tile.x < rect.x + rect.w && tile.x + tile.w > rect.x && tile.y < rect.y + rect.h && tile.y + tile.h > rect.y;
}

const describe = (c) =>
  c ? `Abweichung im Mittel ${c.meanError.toFixed(2)}, schlechtester Block ${c.worstBlockError.toFixed(2)} bei ${c.worstBlock.x},${c.worstBlock.y}` : 'kein Vergleich';

// The console's picture of the target window's client area against the
// window's own picture of it from the screen, with the pointer (which the
// agent draws into its frames) moved out of the way first; `monitor` is the
// one the console shows. t: {ev, eventually, target}
export async function windowPictureMatches(t, monitor) {
  const { ev, eventually, target } = t;
  await ev((e) => window.orlo.sendInput(e), { t: 'mm', x: monitor.w - 4, y: monitor.h - 4 });
  let last = null;
  await eventually(async () => {
    const shot = await target.snap();
    last = await ev((a) => window.orlo.compareWithPicture(a.x, a.y, a.w, a.h, a.bgrx), { ...shot, x: shot.x - monitor.x, y: shot.y - monitor.y });
    return last.meanError < maxMeanError && last.worstBlockError < maxBlockError;
  }, 'Bild gleich dem des Fensters', 15000).catch((err) => {
    throw new Error(`${err.message}: ${describe(last)}`);
  });
  return describe(last);
}

// t: {check, expect, eventually, ev, state, sendControl, statusSeen, checkAcked, monitor, target}
export async function realDesktopChecks(t) {
  const { check, expect, eventually, ev, state, target } = t;
  let ready = null;
  // Monitor-relative rectangles of the window's client area and its edit.
  const rel = (r) => ({ x: r.x - t.monitor.x, y: r.y - t.monitor.y, w: r.w, h: r.h });
  let client;
  let edit;
  // A patch of the client area well away from the edit control.
  const patch = () => ({ x: client.x + client.w - 200, y: client.y + client.h - 120, w: 160, h: 80 });
  const sampleAt = (p) => ev((a) => window.orlo.sampleCanvas(a.x, a.y, a.w, a.h), p);
  const sample = () => sampleAt(patch());

  await check('the target window is up', async () => {
    ready = await target.waitFor((e) => e.ev === 'ready', 'Zielfenster bereit', 60000);
    client = rel(ready.client);
    edit = rel(ready.edit);
    const m = t.monitor;
    expect(client.x >= 0 && client.y >= 0 && client.x + client.w <= m.w && client.y + client.h <= m.h,
      `Fenster ${JSON.stringify(ready.client)} nicht auf Monitor ${JSON.stringify(m)}`);
    return `Fenster ${JSON.stringify(ready.client)}, Eingabefeld ${JSON.stringify(ready.edit)}`;
  });
  if (!ready) return;

  // Wine's sockets carry about 1 MB/s: fewer frames a second keep the load
  // of capture and sending low without slowing any check down.
  await t.sendControl({ t: 'fps', v: 5 });

  const matchPicture = () => windowPictureMatches(t, t.monitor);

  await check("the console shows the target window's colour at its place", async () => {
    await eventually(async () => (await state()).frames >= 1, 'erstes Bild', 20000);
    const s = await eventually(async () => {
      const got = await sample();
      return near(got, ready.color) ? got : null;
    }, `Farbe ${ready.color} bei ${JSON.stringify(patch())}`, 20000).catch(async (err) => {
      throw new Error(`${err.message}; zuletzt ${JSON.stringify(await sample())}`);
    });
    expect(s.canvasW === t.monitor.w && s.canvasH === t.monitor.h, `Bild ${s.canvasW}x${s.canvasH}`);
    return `Median ${s.r},${s.g},${s.b} statt ${ready.color}, Bild ${s.canvasW}x${s.canvasH}`;
  });

  await check("the console's picture of the window matches the window's own", matchPicture);

  await t.checkAcked();

  await check('a colour change of the window gives new frames of its tiles', async () => {
    const before = (await state()).lastSeq;
    const from = target.events.length;
    target.setColor(secondColor);
    await target.waitFor((e) => e.ev === 'color' && e.color === secondColor, 'neue Farbe', 10000, from);
    const got = await eventually(async () => {
      const s = await sample();
      return near(s, secondColor) ? s : null;
    }, `Farbe ${secondColor} im Bild`, 15000);
    const frames = await ev((seq) => window.orlo.framesAfter(seq), before);
    expect(frames.length > 0, 'kein neues Bild');
    const stray = frames.flatMap((f) => f.tiles).filter((tile) => !overlaps(tile, client));
    expect(stray.length === 0, `Kacheln außerhalb des Fensters: ${JSON.stringify(stray.slice(0, 4))}`);
    const tiles = frames.reduce((n, f) => n + f.tiles.length, 0);
    return `${frames.length} Bilder, ${tiles} Kacheln, Median ${got.r},${got.g},${got.b}`;
  });

  const clickAt = { x: edit.x + Math.floor(edit.w / 2), y: edit.y + Math.floor(edit.h / 2) };
  await check('a click from the console lands in the edit control', async () => {
    const from = target.events.length;
    await ev((e) => window.orlo.sendInput(e), { t: 'md', x: clickAt.x, y: clickAt.y, b: 0 });
    await ev((e) => window.orlo.sendInput(e), { t: 'mu', x: clickAt.x, y: clickAt.y, b: 0 });
    const click = await target.waitFor((e) => e.ev === 'click', 'Klick', 15000, from);
    const want = { x: clickAt.x + t.monitor.x, y: clickAt.y + t.monitor.y };
    expect(click.edit === true, `Klick nicht im Eingabefeld: ${JSON.stringify(click)}`);
    expect(click.x === want.x && click.y === want.y, `Klick bei ${click.x},${click.y} statt ${want.x},${want.y}`);
  });

  await check('"type" from the console lands in the edit control and in the picture', async () => {
    const text = 'Grüße 123';
    // The empty edit shows at most its caret; the typed text darkens far more.
    const emptyDark = (await sampleAt(edit)).dark;
    await t.sendControl({ t: 'type', text });
    await t.statusSeen('Text beim Kunden eingetippt.');
    await target.waitFor((e) => e.ev === 'text' && e.text === text, `Text „${text}“`, 15000).catch(() => {
      const typed = target.events.filter((e) => e.ev === 'text').at(-1);
      throw new Error(`im Eingabefeld ${JSON.stringify(typed?.text ?? '')} statt ${JSON.stringify(text)}`);
    });
    const shown = await eventually(async () => {
      const s = await sampleAt(edit);
      return s.dark >= emptyDark + minTextPixels ? s : null;
    }, 'Text im Bild des Eingabefelds', 15000).catch(async (err) => {
      throw new Error(`${err.message}: ${(await sampleAt(edit)).dark} dunkle Pixel, leer ${emptyDark}`);
    });
    return `dunkle Pixel im Eingabefeld: leer ${emptyDark}, mit Text ${shown.dark}`;
  });

  await check("with the text, the console's picture still matches the window's own", matchPicture);
}
