// Checks of what console and customer exchange besides the stream, on any
// desktop: the clipboard both ways and the technician's shared screen.
//
// `clipboard` is the customer's clipboard as seen outside the agent's
// session: {read() -> text, copy(text)}. On the synthetic desktop the host
// reads and copies; under Wine the target window's process does, through
// the system's clipboard.

import { same } from './driver_common.mjs';

// t: {check, expect, eventually, sendControl, control, statusSeen, clipboard}
export async function clipboardChecks(t) {
  const { check, expect, eventually, sendControl, control } = t;

  const techText = 'vom Techniker ✓';
  await check('clip-set puts the text on the clipboard, clip-get reads it', async () => {
    const start = Date.now();
    await sendControl({ t: 'clip-set', text: techText, paste: false });
    await t.statusSeen('Text in die Zwischenablage des Kunden kopiert.');
    const statusMs = Date.now() - start;
    let last;
    await eventually(async () => (last = await t.clipboard.read()) === techText, 'Zwischenablage', 10000).catch((err) => {
      throw new Error(`${err.message}: ${JSON.stringify(last)}`);
    });
    const clipMs = Date.now() - start;
    await sendControl({ t: 'clip-get' });
    const clip = await eventually(async () => (await control()).find((m) => m.t === 'clip' && !m.auto), 'clip', 10000);
    expect(clip.text === techText, `clip ${JSON.stringify(clip)}`);
    return `Status nach ${statusMs} ms, Text in der Zwischenablage nach ${clipMs} ms, clip nach ${Date.now() - start} ms`;
  });

  await check("the customer's copy arrives as clip with auto", async () => {
    // Two ticks of the agent's clipboard watch (700 ms) pass first, so an
    // echo of the technician's clip-set would have been sent by now.
    await new Promise((r) => setTimeout(r, 1500));
    const text = 'Kundentext 42 – äöü';
    await t.clipboard.copy(text);
    const clip = await eventually(
      async () => (await control()).find((m) => m.t === 'clip' && m.auto === true && m.text === text),
      'clip mit auto',
      10000,
    );
    // The technician's own text must not have come back.
    const echoed = (await control()).some((m) => m.t === 'clip' && m.auto && m.text === techText);
    expect(!echoed, 'der Text des Technikers kam als auto zurück');
    expect(same(Object.keys(clip).sort(), ['auto', 't', 'text']), `clip ${JSON.stringify(clip)}`);
  });
}

// t: {check, expect, eventually, ev, request, sendControl, control}
export async function shareChecks(t) {
  const { check, expect, eventually, ev, request, sendControl, control } = t;

  await check("a share frame reaches the customer's viewer", async () => {
    await sendControl({ t: 'share-start' });
    await eventually(async () => same((await request({ type: 'viewer' })).starts, ['Testtechniker']), 'ShareStart', 10000);
    const sent = await ev(() => window.orlo.shareFrame(320, 200, ['#ff0000', '#ff0000', '#00ff00', '#0000ff']));
    expect(sent && sent.seq === 1, `gesendet ${JSON.stringify(sent)}`);
    const p = await eventually(async () => (await request({ type: 'viewer' })).pictures.at(-1), 'ShareFrame', 10000);
    expect(p.w === 320 && p.h === 200, `Bild ${p.w}x${p.h}`);
    const near = (a, b) => Math.abs(a - b) < 6;
    expect(near(p.r, 127.5) && near(p.g, 63.75) && near(p.b, 63.75) && p.a === 255, `Farben ${JSON.stringify(p)}`);
    await sendControl({ t: 'share-stop' });
    await eventually(async () => (await request({ type: 'viewer' })).stops === 1, 'ShareStop', 10000);
    return `${sent.chunks} Stücke, ${sent.bytes} Bytes`;
  });

  await check('closing the viewer sends share-closed', async () => {
    await sendControl({ t: 'share-start' });
    await eventually(async () => (await request({ type: 'viewer' })).starts.length === 2, 'zweiter ShareStart', 10000);
    expect((await request({ type: 'viewer-close' })).closed === true, 'kein offener Betrachter');
    await eventually(async () => (await control()).some((m) => m.t === 'share-closed'), 'share-closed', 10000);
  });
}
