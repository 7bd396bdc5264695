// End-to-end test of the technician's console: headless Chromium logs in to
// the real orlo-server and works with real agents over WebRTC on loopback.
//
//   node console_server.e2e.mjs --server=orlo-server --agent=orlosupport
//        --helper=console_agent [--shots=DIR] [--junit=FILE]
//
// The native agent (quick mode on a pseudo-terminal, synthetic desktop) runs
// the main path: code, consent typed by the customer, the picture, typing,
// the clipboard, the end and a fresh code. console_agent (the agent's Client
// on a synthetic desktop that reports what reaches it) shows that mouse and
// keys arrive, the customer's copies come back, the shared screen reaches the
// viewer, and plays the enrolled device: enrolment with a token from the
// console, online state, a session without consent, the restart, removal.
// Refusals: a wrong password, an unknown and an expired code, an unknown
// device. Screenshots of the main views go to --shots.
//
// Needs a network namespace that holds only lo and ORLO_RTC_LOOPBACK=1
// (scripts/lib/run-tests.sh provides both). Prints one line per check and
// exits non-zero when one failed; the JUnit report goes to --junit or to
// $ORLO_E2E_REPORT_DIR/console-e2e-native.xml.

import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startHelperAgent, startNativeAgent, startServer } from './console/processes.mjs';
import { Report, eventually, expect } from './console/report.mjs';

const opts = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(a);
    if (!m) throw new Error(`unbekanntes Argument ${a}`);
    return [m[1], m[2] ?? true];
  }),
);
if (!opts.server || !opts.agent || !opts.helper) {
  console.error('Aufruf: node console_server.e2e.mjs --server=PFAD --agent=PFAD --helper=PFAD [--shots=ORDNER] [--junit=DATEI]');
  process.exit(2);
}
const junit = opts.junit || (process.env.ORLO_E2E_REPORT_DIR && path.join(process.env.ORLO_E2E_REPORT_DIR, 'console-e2e-native.xml'));
const shots = opts.shots ? path.resolve(opts.shots) : null;
if (shots) mkdirSync(shots, { recursive: true });

const TECH = 'anna';
const CODE_VALIDITY_S = 30;
const report = new Report('console_e2e.native');
const check = (name, fn) => report.check(name, fn);
const t0 = Date.now();
const work = mkdtempSync(path.join(os.tmpdir(), 'orlo-console-e2e-'));
// The agents write their log files into the temporary folder.
const agentEnv = { ...process.env, ORLO_RTC_LOOPBACK: '1', TMPDIR: work };

// ---- picture checks ---------------------------------------------------------------

// The synthetic desktop's first picture at (x, y): red, green, blue.
const synthetic = (x, y) => [(((x >> 6) + (y >> 6)) * 64) % 256, y % 256, x % 256];

// Mean absolute error per colour channel of the session's canvas against the
// synthetic picture, over all and for the worst 64x64 block.
// Runs in the page, next to the pixels.
async function compareWithSynthetic(page) {
  return page.evaluate((pictureSource) => {
    const picture = new Function(`return ${pictureSource}`)();
    const c = document.querySelector('section.session canvas.screen');
    const { width: w, height: h } = c;
    const data = c.getContext('2d').getImageData(0, 0, w, h).data;
    const blocksX = Math.ceil(w / 64);
    const sums = new Float64Array(blocksX * Math.ceil(h / 64));
    const counts = new Float64Array(sums.length);
    let total = 0;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const i = (y * w + x) * 4;
        const [r, g, b] = picture(x, y);
        const err = Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b);
        const k = Math.floor(y / 64) * blocksX + Math.floor(x / 64);
        sums[k] += err;
        counts[k] += 3;
        total += err;
      }
    }
    let worst = 0;
    sums.forEach((s, k) => (worst = Math.max(worst, s / counts[k])));
    return { w, h, mean: total / (w * h * 3), worst };
  }, synthetic.toString());
}

// ---- console helpers ----------------------------------------------------------------

const sessions = (page) => page.evaluate(() => window.orloConsole?.sessions() ?? []);
const sessionOf = async (page, id) => (await sessions(page)).find((s) => s.id === id);
const activeSession = (page) => page.locator('section.session');

async function shot(page, name) {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) });
}

async function enterCode(page, code) {
  await page.locator('.tab', { hasText: 'Übersicht' }).click();
  await page.fill('.code-input', code);
  await page.click('.connect-code button[type=submit]');
}

// Enters a code and gives the new session's id once its tab exists.
async function connectByCode(page, code) {
  const before = new Set((await sessions(page)).map((s) => s.id));
  await enterCode(page, code);
  const s = await eventually(async () => (await sessions(page)).find((x) => !before.has(x.id)), 'Sitzungs-Tab', 15000);
  return s.id;
}

async function waitRunning(page, id, limitMs = 30000) {
  return eventually(
    async () => {
      const s = await sessionOf(page, id);
      if (s?.state === 'ended') throw new Error(`Sitzung beendet: ${s.endReason}`);
      return s?.state === 'running' && s.framesDrawn > 0 ? s : null;
    },
    'Bild der Sitzung',
    limitMs,
  );
}

async function waitMessage(page, id, text, limitMs = 15000) {
  return eventually(async () => (await sessionOf(page, id))?.messages.includes(text), `Meldung „${text}“`, limitMs);
}

async function codeError(page) {
  return eventually(async () => (await page.textContent('.connect-code .error'))?.trim(), 'Fehlertext beim Code', 10000);
}

// The screen position of picture pixel (x, y) of the shown canvas.
async function screenPoint(page, x, y) {
  const canvas = activeSession(page).locator('canvas.screen');
  const box = await canvas.boundingBox();
  const size = await canvas.evaluate((c) => ({ w: c.width, h: c.height }));
  return { x: box.x + ((x + 0.5) * box.width) / size.w, y: box.y + ((y + 0.5) * box.height) / size.h };
}

// ---- the run ----------------------------------------------------------------------------

let server = null;
let browser = null;
let native = null;
const helpers = [];
let page = null;
const pageLog = [];

process.on('SIGTERM', () => {
  report.stop('abgebrochen');
  report.results.push({ name: 'run', ok: false, skipped: false, message: 'abgebrochen: Zeitlimit (SIGTERM)', seconds: 0 });
  if (junit) report.writeJUnit(junit);
});

try {
  server = await startServer(opts.server, {
    data: path.join(work, 'data'),
    tech: TECH,
    args: ['--code-validity', String(CODE_VALIDITY_S)],
  });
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
  // Media permission lets Chromium list the interfaces (lo among them).
  const context = await browser.newContext({
    viewport: { width: 1440, height: 900 },
    permissions: ['microphone', 'camera', 'clipboard-read', 'clipboard-write'],
  });
  // "Share my screen" gets a painted picture instead of a real screen: the
  // upper half red, the lower half blue, 320 x 200.
  await context.addInitScript(() => {
    if (!navigator.mediaDevices) return;
    navigator.mediaDevices.getDisplayMedia = async () => {
      const c = document.createElement('canvas');
      c.width = 320;
      c.height = 200;
      const g = c.getContext('2d');
      const paint = () => {
        g.fillStyle = '#ff0000';
        g.fillRect(0, 0, 320, 100);
        g.fillStyle = '#0000ff';
        g.fillRect(0, 100, 320, 100);
      };
      paint();
      setInterval(paint, 100);
      return c.captureStream(10);
    };
  });
  page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') pageLog.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => pageLog.push(`pageerror: ${e.message}`));

  // ---- login ----
  await check('console shows the login form', async () => {
    await page.goto(`${server.base}/`);
    await page.waitForSelector('form.login', { timeout: 15000 });
  });
  if (report.failed.length) report.stop('Konsole nicht geladen');

  await check('a wrong password is refused', async () => {
    await page.fill('form.login input[name=name]', TECH);
    await page.fill('form.login input[name=password]', 'falsches-passwort');
    await page.click('form.login button[type=submit]');
    const text = await eventually(async () => (await page.textContent('form.login .error'))?.trim(), 'Fehlertext', 15000);
    expect(text === 'Name oder Passwort falsch.', `Fehlertext „${text}“`);
    await shot(page, '01-login-refused');
  });

  await check('the technician logs in', async () => {
    await page.fill('form.login input[name=password]', server.password);
    await page.click('form.login button[type=submit]');
    await page.waitForSelector('nav.tabs', { timeout: 20000 });
    const who = await page.textContent('header.top .who');
    expect(who.includes(TECH), `Kopfzeile „${who}“`);
    await shot(page, '02-overview-empty');
  });
  if (report.failed.length) report.stop('nicht angemeldet');

  // ---- the native agent: the main path ----
  native = startNativeAgent(opts.agent, server.base, agentEnv);
  let firstCode = '';
  let firstCodeAt = 0;
  await check('the native agent shows a support code', async () => {
    firstCode = await native.code();
    firstCodeAt = Date.now();
    expect(/^\d{9}$/.test(firstCode), `Code ${firstCode}`);
  });

  await check('an unknown code is refused', async () => {
    const other = String((Number(firstCode) + 1) % 1e9).padStart(9, '0');
    await enterCode(page, other);
    const text = await codeError(page);
    expect(text === 'Code unbekannt oder abgelaufen.', `Fehlertext „${text}“`);
  });

  let quick = '';
  await check('connecting by code asks the customer', async () => {
    const asked = native.lines.length;
    quick = await connectByCode(page, firstCode);
    await native.waitLine(/\[j\/n\]/, 15000, asked);
    const overlay = await activeSession(page).locator('.overlay').textContent();
    expect(overlay.includes('Zustimmung'), `Hinweis „${overlay}“`);
    await shot(page, '03-waiting-for-consent');
  });

  await check("after consent the customer's screen is shown as it is", async () => {
    native.type('j\r');
    const s = await waitRunning(page, quick);
    expect(s.width === 1280 && s.height === 720, `Bild ${s.width}x${s.height}`);
    expect(s.hello?.quick === true && s.hello.monitors?.length === 1, `hello ${JSON.stringify(s.hello)}`);
    const cmp = await compareWithSynthetic(page);
    expect(cmp.mean < 6 && cmp.worst < 30, `Abweichung ${cmp.mean.toFixed(2)}, schlechtester Block ${cmp.worst.toFixed(2)}`);
    await shot(page, '04-session');
    return `mittlere Abweichung ${cmp.mean.toFixed(2)}, schlechtester Block ${cmp.worst.toFixed(2)}`;
  });

  await check('text typed in the console is typed at the customer', async () => {
    await activeSession(page).locator('button', { hasText: 'Text eintippen' }).click();
    await page.fill('dialog.modal textarea', 'Hallo vom Techniker – äöü');
    await shot(page, '05-type-text');
    await page.click('dialog.modal button.primary');
    await waitMessage(page, quick, 'Text beim Kunden eingetippt.');
  });

  await check("the clipboard goes to the customer and comes back", async () => {
    const text = 'Zwischenablage – Grüße 42';
    const field = activeSession(page).locator('.clip-text');
    await field.fill(text);
    await activeSession(page).locator('button', { hasText: 'Zum Kunden' }).click();
    await waitMessage(page, quick, 'Text in die Zwischenablage des Kunden kopiert.');
    await field.fill('');
    await activeSession(page).locator('button', { hasText: 'Vom Kunden holen' }).click();
    await eventually(async () => (await field.inputValue()) === text, 'Text vom Kunden', 10000);
  });

  await check("Ctrl+Alt+Del in quick mode reports the agent's reason", async () => {
    await activeSession(page).locator('button', { hasText: 'Strg+Alt+Entf' }).click();
    await waitMessage(page, quick, 'Strg+Alt+Entf ist nur bei installiertem Dienst möglich');
  });

  await check('quality, monitor and refresh take effect', async () => {
    const before = await sessionOf(page, quick);
    // A new quality makes the next frame whole; the synthetic picture does
    // not change by itself, so any new frame is the agent's answer.
    await activeSession(page).locator('select[title="Bildqualität"]').selectOption('30');
    await eventually(async () => (await sessionOf(page, quick)).framesDrawn > before.framesDrawn, 'Bild nach Qualität', 10000);
    const afterQuality = await sessionOf(page, quick);
    await activeSession(page).locator('button', { hasText: 'Neu laden' }).click();
    await eventually(async () => (await sessionOf(page, quick)).framesDrawn > afterQuality.framesDrawn, 'Bild nach Neu laden', 10000);
    await activeSession(page).locator('select[title="Bildschirm des Kunden"]').selectOption('0');
    await eventually(async () => (await sessionOf(page, quick)).hellos > before.hellos, 'hello nach Bildschirmwahl', 10000);
    await activeSession(page).locator('select[title="Bilder pro Sekunde"]').selectOption('5');
  });

  await check('ending in the console ends the session and the customer gets a fresh code', async () => {
    const mark = native.lines.length;
    await activeSession(page).locator('button', { hasText: 'Sitzung beenden' }).click();
    const s = await eventually(async () => {
      const x = await sessionOf(page, quick);
      return x.state === 'ended' ? x : null;
    }, 'Sitzungsende', 10000);
    await native.waitLine(/Die Sitzung wurde beendet\./, 15000, mark);
    const fresh = await native.code(mark, 15000);
    expect(fresh !== firstCode, `neuer Code ${fresh}`);
    await shot(page, '06-session-ended');
    return `Grund „${s.endReason}“`;
  });

  await check('an expired code is refused', async () => {
    const wait = firstCodeAt + (CODE_VALIDITY_S + 1) * 1000 - Date.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
    await enterCode(page, firstCode);
    const text = await codeError(page);
    expect(text === 'Code unbekannt oder abgelaufen.', `Fehlertext „${text}“`);
  });

  await check('the native agent ends on Ctrl+C', async () => {
    const code = await native.stop();
    native = null;
    expect(code === 0, `Ende mit ${code}`);
  });

  // ---- console_agent: what reaches the customer's desktop ----
  report.resume();
  const customer = startHelperAgent(opts.helper, [`--server=${server.base}`, '--hostname=KUNDE-PC'], agentEnv, 'console_agent (Kunde)');
  helpers.push(customer);
  let second = '';
  await check('a second session opens in its own tab', async () => {
    const { code } = await customer.event((e) => e.ev === 'code', 'Code des Kunden');
    second = await connectByCode(page, code);
    await customer.event((e) => e.ev === 'consent' && e.tech === TECH, 'Zustimmung');
    await waitRunning(page, second);
    const tabs = await page.locator('.tab.session-tab').count();
    expect(tabs === 2, `${tabs} Sitzungs-Tabs`);
  });

  await check("mouse, wheel and keys reach the customer's desktop where they were aimed", async () => {
    const canvas = activeSession(page).locator('canvas.screen');
    const p = await screenPoint(page, 640, 360);
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.up();
    const q = await screenPoint(page, 100, 50);
    await page.mouse.click(q.x, q.y, { button: 'right' });
    await page.mouse.wheel(0, 100);
    await canvas.focus();
    await page.keyboard.press('a');
    await page.keyboard.press('Shift+Enter');
    // The keys are the last to arrive; ask until they are there.
    const { inputs } = await eventually(async () => {
      const mark = customer.mark();
      customer.command('inputs');
      const r = await customer.event((e) => e.ev === 'inputs', 'Eingaben', 5000, mark);
      return r.inputs.some((i) => i.t === 'ku' && i.c === 'ShiftLeft') ? r : null;
    }, 'Tasten beim Kunden', 15000);
    const near = (i, x, y) => Math.abs(i.x - x) <= 1 && Math.abs(i.y - y) <= 1;
    expect(inputs.some((i) => i.t === 'md' && i.b === 0 && near(i, 640, 360)), `Linksklick fehlt: ${JSON.stringify(inputs.filter((i) => i.t !== 'mm'))}`);
    expect(inputs.some((i) => i.t === 'mu' && i.b === 0 && near(i, 640, 360)), 'Loslassen fehlt');
    expect(inputs.some((i) => i.t === 'md' && i.b === 2 && near(i, 100, 50)), 'Rechtsklick fehlt');
    expect(inputs.some((i) => i.t === 'wh' && i.dy === 120 && i.dx === 0), `Rad fehlt: ${JSON.stringify(inputs.filter((i) => i.t === 'wh'))}`);
    const keys = inputs.filter((i) => i.t === 'kd' || i.t === 'ku').map((i) => `${i.t}:${i.c}`);
    const want = ['kd:KeyA', 'ku:KeyA', 'kd:ShiftLeft', 'kd:Enter', 'ku:Enter', 'ku:ShiftLeft'];
    expect(JSON.stringify(keys) === JSON.stringify(want), `Tasten ${JSON.stringify(keys)}`);
    return `${inputs.length} Ereignisse`;
  });

  await check("the customer's copy arrives in the console", async () => {
    const text = 'Vom Kunden kopiert – 7';
    customer.command(`copy ${text}`);
    const field = activeSession(page).locator('.clip-text');
    await eventually(async () => (await field.inputValue()) === text, 'Text im Feld', 10000);
  });

  await check("the technician's shared screen reaches the customer's viewer", async () => {
    const mark = customer.mark();
    await activeSession(page).locator('button', { hasText: 'Meinen Bildschirm zeigen' }).click();
    const start = await customer.event((e) => e.ev === 'share-start', 'ShareStart', 10000, mark);
    expect(start.tech === TECH, `Techniker ${start.tech}`);
    const f = await customer.event((e) => e.ev === 'share-frame', 'Bild im Betrachter', 15000, mark);
    const near = (a, b) => Math.abs(a - b) < 8;
    expect(f.w === 320 && f.h === 200 && near(f.r, 127.5) && near(f.g, 0) && near(f.b, 127.5), `Bild ${JSON.stringify(f)}`);
    await shot(page, '07-sharing');
    await activeSession(page).locator('button', { hasText: 'Freigabe beenden' }).click();
    await customer.event((e) => e.ev === 'share-stop', 'ShareStop', 10000, mark);
  });

  await check('the customer closing the viewer is reported', async () => {
    const mark = customer.mark();
    await activeSession(page).locator('button', { hasText: 'Meinen Bildschirm zeigen' }).click();
    await customer.event((e) => e.ev === 'share-start', 'ShareStart', 10000, mark);
    customer.command('close-share');
    await waitMessage(page, second, 'Der Kunde hat das Fenster mit Ihrem Bildschirm geschlossen.');
    const label = await activeSession(page).locator('button', { hasText: 'Bildschirm' }).last().textContent();
    expect(label.includes('Meinen Bildschirm zeigen'), `Knopf „${label}“`);
  });

  await check('ending at the customer reaches the console', async () => {
    customer.command('end-all');
    const s = await eventually(async () => {
      const x = await sessionOf(page, second);
      return x.state === 'ended' ? x : null;
    }, 'Sitzungsende', 15000);
    expect(s.endReason === 'Sitzung beendet', `Grund „${s.endReason}“`);
  });

  // ---- an enrolled device ----
  let token = '';
  await check('an installation token is made in the console', async () => {
    await page.locator('.tab', { hasText: 'Installationstoken' }).click();
    await page.click('form.token-form button[type=submit]');
    token = (await page.locator('.token-created code.token').textContent({ timeout: 10000 })).trim();
    expect(/^[A-Z2-7]{16}$/.test(token), `Token ${token}`);
    const link = await page.locator('.token-created a').textContent();
    expect(link.endsWith(`/download/OrloSupport-Setup-${token}.exe`), `Link ${link}`);
    await shot(page, '08-tokens');
  });

  const device = startHelperAgent(opts.helper, [`--server=${server.base}`, `--enroll=${token}`, '--hostname=BUERO-PC-7', '--consent=no'], agentEnv, 'console_agent (Gerät)');
  helpers.push(device);
  let deviceId = '';
  await check('the enrolled device appears online in the device list', async () => {
    const { device: id } = await device.event((e) => e.ev === 'enrolled' || e.ev === 'ended', 'Registrierung');
    expect(id, 'Registrierung abgelehnt');
    deviceId = id;
    await device.event((e) => e.ev === 'status' && e.text === 'Verbunden mit dem Fernwartungsserver.', 'Anmeldung');
    await page.locator('.tab', { hasText: 'Übersicht' }).click();
    const row = page.locator(`tr[data-device="${deviceId}"]`);
    await row.locator('.dot.online').waitFor({ timeout: 10000 });
    const name = await row.locator('strong').textContent();
    expect(name === 'BUERO-PC-7', `Name ${name}`);
    await shot(page, '09-devices');
  });

  let deviceSession = '';
  await check('a device session starts without asking anyone', async () => {
    const before = new Set((await sessions(page)).map((s) => s.id));
    await page.locator(`tr[data-device="${deviceId}"] button`, { hasText: 'Verbinden' }).click();
    const s = await eventually(async () => (await sessions(page)).find((x) => !before.has(x.id)), 'Sitzungs-Tab', 10000);
    deviceSession = s.id;
    const running = await waitRunning(page, deviceSession);
    expect(running.hello?.quick === false, `hello ${JSON.stringify(running.hello)}`);
    expect(!device.events().some((e) => e.ev === 'consent'), 'der Kunde wurde gefragt');
  });

  await check('a restart is confirmed first and then reaches the device', async () => {
    await activeSession(page).locator('button', { hasText: 'Neu starten' }).click();
    await page.waitForSelector('dialog.modal', { timeout: 5000 });
    await shot(page, '10-reboot-confirm');
    const mark = device.mark();
    await page.click('dialog.modal button.danger');
    const r = await device.event((e) => e.ev === 'reboot', 'Neustart beim Gerät', 15000, mark);
    return `Kommentar „${r.comment}“`;
  });

  await check('the audit log lists sessions, the installation and the restart', async () => {
    await page.locator('.tab', { hasText: 'Protokoll' }).click();
    const kinds = await eventually(async () => {
      const cells = await page.locator('section.audit tbody td:first-child').allTextContents();
      return cells.includes('Neustart') && cells.includes('Installation') && cells.filter((c) => c === 'Sitzung').length >= 3 ? cells : null;
    }, 'Einträge im Protokoll', 10000);
    await shot(page, '11-audit');
    return `${kinds.length} Einträge`;
  });

  await check('a removed device is told it is unknown', async () => {
    await page.locator('.tab', { hasText: 'Übersicht' }).click();
    await page.locator(`tr[data-device="${deviceId}"] button`, { hasText: 'Entfernen' }).click();
    await page.click('dialog.modal button.danger');
    const end = await device.event((e) => e.ev === 'ended', 'Ende des Geräts', 15000);
    expect(end.error === 'Gerät auf dem Server unbekannt', `Fehler „${end.error}“`);
    await page.locator(`tr[data-device="${deviceId}"]`).waitFor({ state: 'detached', timeout: 10000 });
    const s = await sessionOf(page, deviceSession);
    expect(s.state === 'ended', `Sitzung ${s.state}`);
  });

  await check('an unknown device is refused', async () => {
    const stranger = startHelperAgent(opts.helper, [`--server=${server.base}`, '--device=0123456789abcdef', '--secret=geraten'], agentEnv, 'console_agent (unbekannt)');
    helpers.push(stranger);
    const end = await stranger.event((e) => e.ev === 'ended', 'Ende', 15000);
    expect(end.error === 'Gerät auf dem Server unbekannt', `Fehler „${end.error}“`);
  });

  await check('logging out returns to the login form', async () => {
    await page.click('header.top button', { hasText: 'Abmelden' });
    await page.waitForSelector('form.login', { timeout: 15000 });
    const me = await page.evaluate(async () => (await fetch('/api/me')).status);
    expect(me === 401, `/api/me ${me}`);
  });
} catch (err) {
  report.resume();
  await check('run', () => {
    throw err;
  });
} finally {
  report.resume();
  if (browser) await browser.close().catch(() => {});
  if (native) await native.stop().catch(() => {});
  for (const h of helpers) {
    await check(`${h.name} ends cleanly`, async () => {
      const code = await h.stop();
      expect(code === 0, `Ende mit ${code}`);
    });
  }
  if (server) {
    await check('orlo-server ends cleanly', async () => {
      const code = await server.stop();
      expect(code === 0, `Ende mit ${code}`);
    });
  }
}

if (report.failed.length > 0) {
  if (pageLog.length) console.log(`-- Seite:\n${pageLog.join('\n')}`);
  if (server) console.log(`-- orlo-server (letzte Zeilen):\n${server.lines.slice(-40).join('\n')}`);
  for (const h of helpers) console.log(`-- ${h.name} (letzte Zeilen):\n${h.lines.filter((l) => !l.startsWith('{"ev":"inputs"')).slice(-40).join('\n')}`);
  try {
    console.log(`-- OrloSupport.log:\n${readFileSync(path.join(work, 'OrloSupport.log'), 'utf8').split('\n').slice(-30).join('\n')}`);
  } catch {
    // No log: the native agent never ran.
  }
}
if (junit) report.writeJUnit(junit);
console.log(report.summary((Date.now() - t0) / 1000));
rmSync(work, { recursive: true, force: true });
process.exit(report.failed.length > 0 ? 1 : 0);
