// End-to-end test of a session: headless Chromium plays the technician's
// console (tests/e2e/pages, built from server/console/js) against the agent's
// real Session in session_host, over WebRTC on loopback.
//
//   node session.e2e.mjs --host=PATH --root=REPO [--label=native|win64] [--wine]
//                        [--target=EXE] [--junit=FILE]
//
// --wine runs a Windows session_host through scripts/wine-run on the real
// (Wine) desktop: channels, answer, candidates, hello, and the share frame
// reaching the customer's viewer. With --target (the Windows
// e2e_target_window.exe) it also starts that window under Wine and checks
// the picture, acks, a click and typing against it (real_desktop_checks.mjs),
// "refresh" and "quality", and the clipboard both ways through the window's
// process. Natively the synthetic desktop lets every effect be checked,
// "fps" and "monitor" too (stream_checks.mjs). Natively with --target (the
// X client e2e_target_window_x11) the host works on the X11 desktop of an
// Xvfb of the run's own, where that window runs: the same checks as the
// Wine run's with a target. Prints one line per check and exits non-zero
// when one failed.
// The JUnit report goes to --junit, or to $ORLO_E2E_REPORT_DIR/session-e2e-<label>.xml.
//
// Needs a loopback-only network namespace and ORLO_RTC_LOOPBACK=1, like every
// driver (driver_common.mjs).

import {
  CheckLog,
  eventuallyFor,
  expect,
  hostRequests,
  launchPage,
  parseOptions,
  same,
  startHost,
  stopHost,
} from './driver_common.mjs';
import { clipboardChecks, shareChecks } from './exchange_checks.mjs';
import { realDesktopChecks, windowPictureMatches } from './real_desktop_checks.mjs';
import { streamSteering } from './stream_checks.mjs';
import { startTarget } from './target_window.mjs';
import { startXvfb } from './xvfb.mjs';

const opts = parseOptions(
  'node session.e2e.mjs --host=PFAD --root=REPO [--label=NAME] [--wine] [--target=EXE] [--junit=DATEI]',
  'session-e2e',
);
const { wine, label, junit, slow } = opts;
// A native run with a target window works on an X screen of its own.
opts.x11 = !wine && Boolean(opts.target);
const real = wine || opts.x11;
const log = new CheckLog(`session_e2e.${label}`);
const { check } = log;
const eventually = eventuallyFor(slow);

const expectedInfo = {
  hostname: 'E2E-PC',
  user: 'TESTFIRMA\\tester',
  os: 'Windows 11 Pro 23H2 (Build 22631)',
  version: 'e2e0000-1',
};
const syntheticMonitor = { index: 0, name: 'SYNTH1', x: 0, y: 0, w: 1280, h: 720, primary: true };
// The X run's screen: two RandR monitors of 1024 x 768 side by side, the
// target window (640 x 360 at 160, 120 of its monitor) on the second; small
// enough that the sanitized host captures and encodes it quickly.
const x11Screen = { w: 2048, h: 768 };
const x11Monitors = [
  { index: 0, name: 'E2E-1', x: 0, y: 0, w: 1024, h: 768, primary: true },
  { index: 1, name: 'E2E-2', x: 1024, y: 0, w: 1024, h: 768, primary: false },
];

// ---- the run ----------------------------------------------------------------

// A caller's time limit (run-tests.sh wraps the Wine run in timeout) ends the
// run with what it has: the checks so far and this failure in the report.
// Playwright's own handler closes the browser, so what still runs fails fast.
process.on('SIGTERM', () => {
  log.stopRest = 'abgebrochen';
  log.failRun('abgebrochen: Zeitlimit (SIGTERM)');
  if (junit) log.writeJUnit(junit);
});

// The X run's server, for the host and the target window only: the agent's
// desktop is chosen by DISPLAY, and ORLO_DESKTOP would overrule it.
const xvfb = opts.x11
  ? await startXvfb(x11Screen.w, x11Screen.h).catch((err) => {
      log.failRun(err.message);
      if (junit) log.writeJUnit(junit);
      process.exit(1);
    })
  : null;
const env = { ...process.env };
if (xvfb) {
  env.DISPLAY = xvfb.display;
  delete env.ORLO_DESKTOP;
}
const host = startHost(opts, env);
const target = opts.target
  ? startTarget(opts.root, opts.target, { wine, env, options: xvfb ? [`--monitors=${x11Monitors.length}`] : [] })
  : null;
let browser;
let pageLog = [];
const t0 = Date.now();

try {
  const port = await host.port;
  const opened = await launchPage();
  ({ browser, pageLog } = opened);
  const { page, ev } = opened;
  const state = () => ev(() => window.orlo.state());
  const control = () => ev(() => window.orlo.controlMessages());
  const request = hostRequests(ev, 'orlo', 30000);
  const sendControl = (msg) => ev((m) => window.orlo.sendControl(m), msg);

  const loaded = await check('page loads', async () => {
    await page.goto(`http://127.0.0.1:${port}/tests/e2e/pages/index.html`);
    await page.waitForFunction(() => window.orlo !== undefined, null, { timeout: 10000 });
  });
  if (!loaded) log.stopRest = 'Seite nicht geladen';

  // The monitors must be there before the agent reads them for its hello.
  if (xvfb) {
    await check('the X screen is split into two monitors', async () => {
      const ready = await target.waitFor((e) => e.ev === 'ready', 'Zielfenster bereit', 60000);
      return `Fenster ${JSON.stringify(ready.client)}`;
    });
  }

  const connected = await check('channels open', async () => {
    await ev(() => window.orlo.connect());
    await ev((ms) => window.orlo.waitOpen(ms), 20000 * slow);
    const s = await state();
    expect(Object.values(s.channels).every((c) => c === 'open'), `Kanäle ${JSON.stringify(s.channels)}`);
  });
  if (!connected) log.stopRest = 'keine Verbindung';

  await check("agent's answer applies", async () => {
    const s = await state();
    expect(s.answerApplied, 'Antwort nicht gesetzt');
    expect(s.signaling === 'stable', `Signalisierung ${s.signaling}`);
    expect(s.answerMids.length === 1, `mids der Antwort ${JSON.stringify(s.answerMids)}`);
    expect(s.errors.length === 0, `Fehler: ${s.errors.join('; ')}`);
  });

  await check('agent candidates carry sdpMid, sdpMLineIndex and a null usernameFragment', async () => {
    // The channels may open on the page's candidates alone; the agent's
    // follow on their own path.
    const s = await eventually(async () => {
      const now = await state();
      return now.agentCandidates.length > 0 && now;
    }, 'keine Kandidaten des Agenten', 10000);
    for (const c of s.agentCandidates) {
      expect(typeof c.candidate === 'string' && c.candidate.startsWith('candidate:'), `candidate ${c.candidate}`);
      expect(c.sdpMid === s.answerMids[0], `sdpMid ${JSON.stringify(c.sdpMid)} statt ${s.answerMids[0]}`);
      expect(c.sdpMLineIndex === 0, `sdpMLineIndex ${c.sdpMLineIndex}`);
      expect('usernameFragment' in c && c.usernameFragment === null, `usernameFragment ${c.usernameFragment}`);
    }
    return `${s.agentCandidates.length} Kandidaten`;
  });

  let setupMs = null;
  let hello = null;
  await check('hello arrives on control with device info and monitors', async () => {
    hello = await ev((ms) => window.orlo.hello(ms), 20000 * slow);
    for (const [k, v] of Object.entries(expectedInfo)) expect(hello[k] === v, `${k} ${JSON.stringify(hello[k])}`);
    expect(hello.quick === true && hello.quality === 70 && hello.fps === 15, `quick/quality/fps ${JSON.stringify(hello)}`);
    expect(hello.monitor === 0, `monitor ${hello.monitor}`);
    expect(Array.isArray(hello.monitors) && hello.monitors.length > 0, `monitors ${JSON.stringify(hello.monitors)}`);
    if (real) {
      const m = hello.monitors[0];
      expect(m.index === 0 && m.primary === true && m.w > 0 && m.h > 0, `Monitor ${JSON.stringify(m)}`);
      if (xvfb) expect(same(hello.monitors, x11Monitors), `Monitore ${JSON.stringify(hello.monitors)} statt ${JSON.stringify(x11Monitors)}`);
    } else {
      expect(same(hello.monitors, [syntheticMonitor]), `monitors ${JSON.stringify(hello.monitors)}`);
    }
    setupMs = (await state()).setupMs;
    return `Aufbau (connect bis hello) ${Math.round(setupMs)} ms`;
  });

  // Every frame drawn so far has been acknowledged to the agent (a real
  // screen may send more meanwhile, which are acknowledged as well).
  const checkAcked = () =>
    check('frames are acknowledged', async () => {
      const s = await state();
      expect(s.lastSeq >= 1, 'kein Bild');
      const sess = await eventually(async () => {
        const r = await request({ type: 'session' });
        return r.acked >= s.lastSeq ? r : null;
      }, `acked ${s.lastSeq}`, 10000);
      expect(sess.seq >= sess.acked, `seq ${sess.seq} < acked ${sess.acked}`);
      return `seq ${sess.seq}, acked ${sess.acked}`;
    });

  const statusSeen = (text) => eventually(async () => (await control()).find((m) => m.t === 'status' && m.msg === text), `Status „${text}“`, 10000);

  const t = { check, expect, eventually, ev, request, sendControl, control, statusSeen };
  let monitor = hello?.monitors?.find((m) => m.index === hello.monitor) ?? hello?.monitors?.[0];
  // A hello sent after the `count` control messages so far that shows `index`.
  const helloShowing = async (index, count) =>
    eventually(async () => (await control()).slice(count).find((m) => m.t === 'hello' && m.monitor === index), `hello mit Monitor ${index}`, 10000);
  if (xvfb) {
    await check("the console's monitor choice shows the second monitor, where the window is", async () => {
      const count = (await control()).length;
      await sendControl({ t: 'monitor', i: 1 });
      monitor = (await helloShowing(1, count)).monitors[1];
      expect(same(monitor, x11Monitors[1]), `Monitor ${JSON.stringify(monitor)}`);
    });
  }
  if (target) {
    if (!hello && !log.stopRest) log.stopRest = 'kein hello';
    await realDesktopChecks({ ...t, state, checkAcked, monitor, target });
  }
  if (xvfb) {
    await check('"all monitors" shows both side by side, the window at its place', async () => {
      const count = (await control()).length;
      await sendControl({ t: 'monitor', i: -1 });
      await helloShowing(-1, count);
      const all = { x: 0, y: 0, w: x11Screen.w, h: x11Screen.h };
      await eventually(async () => {
        const s = await ev(() => window.orlo.sampleCanvas(0, 0, 1, 1));
        return s.canvasW === all.w && s.canvasH === all.h;
      }, `Bild ${all.w}x${all.h}`, 15000);
      return windowPictureMatches({ ...t, target }, all);
    });
    await check('the first monitor shows its own picture, without the window', async () => {
      const count = (await control()).length;
      await sendControl({ t: 'monitor', i: 0 });
      await helloShowing(0, count);
      await eventually(async () => {
        const s = await ev(() => window.orlo.sampleCanvas(0, 0, 1, 1));
        return s.canvasW === x11Monitors[0].w && s.canvasH === x11Monitors[0].h;
      }, `Bild ${x11Monitors[0].w}x${x11Monitors[0].h}`, 15000);
      // Where the window sits on the second monitor, the first shows the
      // bare screen: anything but the window's picture.
      const shot = await target.snap();
      const c = await ev((a) => window.orlo.compareWithPicture(a.x, a.y, a.w, a.h, a.bgrx), { ...shot, x: shot.x - x11Monitors[1].x, y: shot.y });
      expect(c.meanError > 20, `das Fenster auf dem ersten Monitor (Abweichung ${c.meanError.toFixed(2)})`);
    });
  }

  if (!real) {
    await check('first frame matches the desktop picture', async () => {
      await eventually(async () => (await state()).frames >= 1, 'erstes Bild', 15000);
      const c = await ev(() => window.orlo.compareWithDesktop());
      expect(c.canvasW === c.w && c.canvasH === c.h, `Bild ${c.canvasW}x${c.canvasH} statt ${c.w}x${c.h}`);
      expect(c.meanError < 3, `mittlere Abweichung ${c.meanError.toFixed(2)}`);
      expect(c.worstBlockError < 8, `Block ${JSON.stringify(c.worstBlock)}: ${c.worstBlockError.toFixed(2)}`);
      return `Abweichung im Mittel ${c.meanError.toFixed(2)}, schlechtester Block ${c.worstBlockError.toFixed(2)} (${Math.round(c.fetchMs)} + ${Math.round(c.compareMs)} ms)`;
    });

    await checkAcked();

    await check('a changed region gives a new frame of just its tiles', async () => {
      const before = (await state()).lastSeq;
      await request({ type: 'desk-change', x: 100, y: 100, w: 50, h: 50 });
      const s = await eventually(async () => {
        const st = await state();
        return st.lastSeq > before ? st : null;
      }, 'neues Bild', 10000);
      const want = [
        { x: 64, y: 64, w: 128, h: 64 },
        { x: 64, y: 128, w: 128, h: 64 },
      ];
      expect(same(s.lastTiles, want), `Kacheln ${JSON.stringify(s.lastTiles)}`);
      const c = await ev(() => window.orlo.compareWithDesktop());
      expect(c.meanError < 3 && c.worstBlockError < 8, `Abweichung ${c.meanError.toFixed(2)} / ${c.worstBlockError.toFixed(2)}`);
    });

    const steer = streamSteering(t);
    const still = { w: syntheticMonitor.w, h: syntheticMonitor.h, still: true };
    await steer.refresh(still);
    await steer.quality(still);
    await steer.monitors({ first: syntheticMonitor });
    await steer.frameRate();

    await check('input events reach the desktop', async () => {
      const before = (await request({ type: 'desk-inputs' })).inputs.length;
      const events = [
        { t: 'mm', x: 10, y: 20 },
        { t: 'md', x: 11, y: 21, b: 0 },
        { t: 'mu', x: 12, y: 22, b: 2 },
        { t: 'wh', dx: 0, dy: 120 },
        { t: 'kd', c: 'KeyA' },
        { t: 'ku', c: 'KeyA' },
      ];
      for (const e of events) await ev((x) => window.orlo.sendInput(x), e);
      const got = await eventually(async () => {
        const r = await request({ type: 'desk-inputs' });
        return r.inputs.length >= before + events.length ? r.inputs.slice(before) : null;
      }, 'Eingaben', 10000);
      const full = (e) => ({ t: e.t, x: e.x ?? 0, y: e.y ?? 0, b: e.b ?? 0, dx: e.dx ?? 0, dy: e.dy ?? 0, c: e.c ?? '', monitor: 0 });
      expect(same(got, events.map(full)), `aufgezeichnet ${JSON.stringify(got)}`);
    });

    await check('"type" text is typed on the desktop', async () => {
      const text = 'Grüße aus dem Test: 1+1=2';
      await sendControl({ t: 'type', text });
      await eventually(async () => (await request({ type: 'desk-inputs' })).typed.includes(text), 'getippt', 10000);
      await statusSeen('Text beim Kunden eingetippt.');
    });
  }

  if (target) {
    // The real desktop may change by itself (a caret blinks under Wine).
    const screen = { w: monitor?.w, h: monitor?.h, still: false };
    const steer = streamSteering(t);
    await steer.refresh(screen);
    await steer.quality(screen);
  }

  // The customer's clipboard as seen outside the session.
  const clipboard = !real
    ? { read: async () => (await request({ type: 'desk-clip' })).text, copy: (text) => request({ type: 'desk-copy', text }) }
    : target && { read: () => target.clipboard(), copy: (text) => target.copy(text) };
  if (clipboard) await clipboardChecks({ ...t, clipboard });
  await shareChecks(t);

  log.stopRest = null;
  await ev(() => window.orlo.close()).catch(() => {});
  if (setupMs !== null) log.notes.push(`Sitzungsaufbau ${label}: ${Math.round(setupMs)} ms (connect bis hello)`);
} catch (err) {
  log.stopRest = null;
  await check('run', () => {
    throw err;
  });
} finally {
  if (browser) await browser.close().catch(() => {});
  log.stopRest = null;
  await check('host ends cleanly', async () => {
    const code = await stopHost(host, slow);
    expect(code === 0, `Ende mit ${code}`);
  });
  if (target) {
    await check('target window ends cleanly', async () => {
      const code = await target.stop(20000);
      expect(code === 0, `Ende mit ${code}`);
    });
  }
  if (xvfb) await xvfb.stop();
}

const failed = log.failed().length > 0;
if (failed) {
  if (pageLog.length) console.log(`-- Seite:\n${pageLog.join('\n')}`);
  console.log(`-- session_host (letzte Zeilen):\n${host.log.slice(-60).join('\n')}`);
  if (target) console.log(`-- Zielfenster:\n${[...target.log, ...target.events.map((e) => JSON.stringify(e))].slice(-30).join('\n')}`);
}
if (junit) log.writeJUnit(junit);
log.summary(`e2e ${label}`, t0);
process.exit(failed ? 1 : 0);
