// End-to-end test of a session: headless Chromium plays the technician's
// console (tests/e2e/pages, built from server/console/js) against the agent's
// real Session in session_host, over WebRTC on loopback.
//
//   node session.e2e.mjs --host=PATH --root=REPO [--label=native|win64] [--wine]
//                        [--target=EXE] [--junit=FILE]
//
// --wine runs a Windows session_host through scripts/wine-run on the real
// (Wine) desktop and runs only the checks that hold there: channels, answer,
// candidates, hello. With --target (the Windows e2e_target_window.exe) it
// also starts that window under Wine and checks the picture, acks, a click
// and typing against it (real_desktop_checks.mjs). Natively the synthetic
// desktop lets every effect be checked. Prints one line per check and exits non-zero when one failed.
// The JUnit report goes to --junit, or to $ORLO_E2E_REPORT_DIR/session-e2e-<label>.xml.
//
// Needs a network namespace that holds only lo and ORLO_RTC_LOOPBACK=1
// (scripts/lib/run-tests.sh provides both), so the agent gathers on loopback.
// Chromium offers loopback host candidates only with loopback allowed, mDNS
// hiding off and media permission granted (see the launch below).

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';
import { realDesktopChecks } from './real_desktop_checks.mjs';
import { startTarget } from './target_window.mjs';

const opts = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(a);
    if (!m) throw new Error(`unbekanntes Argument ${a}`);
    return [m[1], m[2] ?? true];
  }),
);
if (!opts.host || !opts.root) {
  console.error('Aufruf: node session.e2e.mjs --host=PFAD --root=REPO [--label=NAME] [--wine] [--target=EXE] [--junit=DATEI]');
  process.exit(2);
}
const wine = Boolean(opts.wine);
const label = opts.label || (wine ? 'win64' : 'native');
const junit =
  opts.junit || (process.env.ORLO_E2E_REPORT_DIR && path.join(process.env.ORLO_E2E_REPORT_DIR, `session-e2e-${label}.xml`));
// Wine's sockets are slow, and its first process start takes seconds.
const slow = wine ? 4 : 1;

const expectedInfo = {
  hostname: 'E2E-PC',
  user: 'TESTFIRMA\\tester',
  os: 'Windows 11 Pro 23H2 (Build 22631)',
  version: 'e2e0000-1',
};
const syntheticMonitor = { index: 0, name: 'SYNTH1', x: 0, y: 0, w: 1280, h: 720, primary: true };

// ---- checks -----------------------------------------------------------------

const results = [];
let stopRest = null; // why the remaining checks cannot run

async function check(name, fn) {
  const start = Date.now();
  const r = { name, ok: false, skipped: false, message: '', seconds: 0 };
  if (stopRest) {
    r.skipped = true;
    r.message = stopRest;
  } else {
    try {
      const note = await fn();
      r.ok = true;
      r.message = note || '';
    } catch (err) {
      r.message = err?.message || String(err);
    }
  }
  r.seconds = (Date.now() - start) / 1000;
  results.push(r);
  const status = r.skipped ? 'SKIP' : r.ok ? 'ok  ' : 'FAIL';
  console.log(`${status} ${name} (${Math.round(r.seconds * 1000)} ms)${r.message ? ': ' + r.message : ''}`);
  return r.ok;
}

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// Deep equality of JSON values, whatever the order of object keys.
function same(a, b) {
  const canon = (v) =>
    Array.isArray(v)
      ? v.map(canon)
      : v && typeof v === 'object'
        ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])]))
        : v;
  return JSON.stringify(canon(a)) === JSON.stringify(canon(b));
}

async function eventually(fn, what, limitMs) {
  const end = Date.now() + limitMs * slow;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`Zeitüberschreitung: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// ---- the host ---------------------------------------------------------------

function startHost() {
  const root = path.resolve(opts.root);
  const cmd = wine
    ? [path.join(root, 'scripts/wine-run'), opts.host, `--root=Z:${root.replaceAll('/', '\\')}`, '--desktop=real']
    : [opts.host, `--root=${root}`, '--desktop=synthetic'];
  const child = spawn(cmd[0], cmd.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
  const host = { child, log: [], exited: once(child, 'exit') };
  readline.createInterface({ input: child.stderr }).on('line', (l) => host.log.push(l));
  host.port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('session_host meldet keinen Port')), 60000 * slow);
    readline.createInterface({ input: child.stdout }).on('line', (l) => {
      const m = /^listening 127\.0\.0\.1:(\d+)$/.exec(l.trim());
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`session_host endete mit ${code}`)));
  });
  return host;
}

// Closing standard input ends the host; it must end by itself, cleanly.
async function stopHost(host) {
  if (host.child.exitCode !== null) return host.child.exitCode;
  host.child.stdin.end();
  const timer = setTimeout(() => host.child.kill('SIGKILL'), 30000 * slow);
  const [code, signal] = await host.exited;
  clearTimeout(timer);
  return signal ? signal : code;
}

// ---- the run ----------------------------------------------------------------

// A caller's time limit (run-tests.sh wraps the Wine run in timeout) ends the
// run with what it has: the checks so far and this failure in the report.
// Playwright's own handler closes the browser, so what still runs fails fast.
process.on('SIGTERM', () => {
  stopRest = 'abgebrochen';
  results.push({ name: 'run', ok: false, skipped: false, message: 'abgebrochen: Zeitlimit (SIGTERM)', seconds: 0 });
  console.log('FAIL run: abgebrochen: Zeitlimit (SIGTERM)');
  if (junit) writeJUnit(junit);
});

const host = startHost();
const target = wine && opts.target ? startTarget(path.resolve(opts.root), opts.target) : null;
let browser;
let page;
const pageLog = [];
const t0 = Date.now();

try {
  const port = await host.port;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      // Real host candidates instead of mDNS names, which pion cannot resolve here.
      '--disable-features=WebRtcHideLocalIpsWithMdns',
      // The namespace holds only lo, which Chromium leaves out of ICE unless told.
      '--allow-loopback-in-peer-connection',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ],
  });
  // Without media permission Chromium gathers on the default route only, and
  // the namespace has none: the permission lets it list the interfaces.
  const context = await browser.newContext({ permissions: ['microphone', 'camera'] });
  page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') pageLog.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => pageLog.push(`pageerror: ${e.message}`));
  const ev = (fn, arg) => page.evaluate(fn, arg);
  const state = () => ev(() => window.orlo.state());
  const control = () => ev(() => window.orlo.controlMessages());
  const request = (obj) => ev((o) => window.orlo.request(o, 30000), obj);
  const sendControl = (msg) => ev((m) => window.orlo.sendControl(m), msg);

  await check('page loads', async () => {
    await page.goto(`http://127.0.0.1:${port}/tests/e2e/pages/index.html`);
    await page.waitForFunction(() => window.orlo !== undefined, null, { timeout: 10000 });
  });
  if (!results.at(-1).ok) stopRest = 'Seite nicht geladen';

  await check('channels open', async () => {
    await ev(() => window.orlo.connect());
    await ev((ms) => window.orlo.waitOpen(ms), 20000 * slow);
    const s = await state();
    expect(Object.values(s.channels).every((c) => c === 'open'), `Kanäle ${JSON.stringify(s.channels)}`);
  });
  if (!results.at(-1).ok) stopRest = 'keine Verbindung';

  await check("agent's answer applies", async () => {
    const s = await state();
    expect(s.answerApplied, 'Antwort nicht gesetzt');
    expect(s.signaling === 'stable', `Signalisierung ${s.signaling}`);
    expect(s.answerMids.length === 1, `mids der Antwort ${JSON.stringify(s.answerMids)}`);
    expect(s.errors.length === 0, `Fehler: ${s.errors.join('; ')}`);
  });

  await check('agent candidates carry sdpMid, sdpMLineIndex and a null usernameFragment', async () => {
    const s = await state();
    expect(s.agentCandidates.length > 0, 'keine Kandidaten des Agenten');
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
    if (wine) {
      const m = hello.monitors[0];
      expect(m.index === 0 && m.primary === true && m.w > 0 && m.h > 0, `Monitor ${JSON.stringify(m)}`);
    } else {
      expect(same(hello.monitors, [syntheticMonitor]), `monitors ${JSON.stringify(hello.monitors)}`);
    }
    setupMs = (await state()).setupMs;
    return `Aufbau (connect bis hello) ${Math.round(setupMs)} ms`;
  });

  // Every frame drawn so far has been acknowledged to the agent.
  const checkAcked = () =>
    check('frames are acknowledged', async () => {
      const s = await state();
      expect(s.lastSeq >= 1, 'kein Bild');
      const sess = await eventually(async () => {
        const r = await request({ type: 'session' });
        return r.acked === s.lastSeq ? r : null;
      }, `acked ${s.lastSeq}`, 10000);
      expect(sess.seq >= sess.acked, `seq ${sess.seq} < acked ${sess.acked}`);
      return `seq ${sess.seq}, acked ${sess.acked}`;
    });

  const statusSeen = (text) => eventually(async () => (await control()).find((m) => m.t === 'status' && m.msg === text), `Status „${text}“`, 10000);

  if (target) {
    if (!hello && !stopRest) stopRest = 'kein hello';
    const monitor = hello?.monitors?.find((m) => m.index === hello.monitor) ?? hello?.monitors?.[0];
    await realDesktopChecks({ check, expect, eventually, ev, state, sendControl, statusSeen, checkAcked, monitor, target });
  }

  if (!wine) {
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

    const techText = 'vom Techniker ✓';
    await check('clip-set puts the text on the clipboard, clip-get reads it', async () => {
      await sendControl({ t: 'clip-set', text: techText, paste: false });
      await eventually(async () => (await request({ type: 'desk-clip' })).text === techText, 'Zwischenablage', 10000);
      await statusSeen('Text in die Zwischenablage des Kunden kopiert.');
      await sendControl({ t: 'clip-get' });
      const clip = await eventually(async () => (await control()).find((m) => m.t === 'clip' && !m.auto), 'clip', 10000);
      expect(clip.text === techText, `clip ${JSON.stringify(clip)}`);
    });

    await check("the customer's copy arrives as clip with auto", async () => {
      // Two ticks of the agent's clipboard watch (700 ms) pass first, so an
      // echo of the technician's clip-set would have been sent by now.
      await new Promise((r) => setTimeout(r, 1500));
      const text = 'Kundentext 42';
      await request({ type: 'desk-copy', text });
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

  stopRest = null;
  await ev(() => window.orlo.close()).catch(() => {});
  if (setupMs !== null) console.log(`Sitzungsaufbau ${label}: ${Math.round(setupMs)} ms (connect bis hello)`);
} catch (err) {
  stopRest = null;
  await check('run', () => {
    throw err;
  });
} finally {
  if (browser) await browser.close().catch(() => {});
  stopRest = null;
  await check('host ends cleanly', async () => {
    const code = await stopHost(host);
    expect(code === 0, `Ende mit ${code}`);
  });
  if (target) {
    await check('target window ends cleanly', async () => {
      const code = await target.stop(20000);
      expect(code === 0, `Ende mit ${code}`);
    });
  }
}

const failed = results.filter((r) => !r.ok && !r.skipped);
if (failed.length > 0) {
  if (pageLog.length) console.log(`-- Seite:\n${pageLog.join('\n')}`);
  console.log(`-- session_host (letzte Zeilen):\n${host.log.slice(-60).join('\n')}`);
  if (target) console.log(`-- Zielfenster:\n${[...target.log, ...target.events.map((e) => JSON.stringify(e))].slice(-30).join('\n')}`);
}
if (junit) writeJUnit(junit);
const passed = results.filter((r) => r.ok).length;
const skipped = results.filter((r) => r.skipped).length;
console.log(`e2e ${label}: ${passed} passed, ${failed.length} failed${skipped ? `, ${skipped} skipped` : ''} in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
process.exit(failed.length > 0 ? 1 : 0);

function writeJUnit(file) {
  const esc = (s) => String(s).replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);
  const suite = `session_e2e.${label}`;
  const fails = results.filter((r) => !r.ok && !r.skipped).length;
  const skips = results.filter((r) => r.skipped).length;
  const time = results.reduce((t, r) => t + r.seconds, 0).toFixed(3);
  const counts = `tests="${results.length}" failures="${fails}" errors="0" skipped="${skips}" time="${time}"`;
  const cases = results.map((r) => {
    const body = r.skipped
      ? `<skipped message="${esc(r.message)}"/>`
      : r.ok
        ? ''
        : `<failure message="${esc(r.message)}"/>`;
    return `    <testcase classname="${suite}" name="${esc(r.name)}" time="${r.seconds.toFixed(3)}">${body}</testcase>`;
  });
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(
    file,
    `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites ${counts}>\n  <testsuite name="${suite}" ${counts}>\n${cases.join('\n')}\n  </testsuite>\n</testsuites>\n`,
  );
}
