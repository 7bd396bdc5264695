// End-to-end test of the technician's console: headless Chromium logs in to
// the real orlo-server and works with real agents over WebRTC on loopback.
//
//   node console_server.e2e.mjs --server=orlo-server --agent=orlosupport
//        --helper=console_agent [--shots=DIR] [--junit=FILE]
//   node console_server.e2e.mjs --wine --root=REPO --server=orlo-server
//        --agent=OrloSupport.exe --quick-code=quick_code.exe [--shots=DIR] [--junit=FILE]
//   node console_server.e2e.mjs --wine --service --root=REPO --server=orlo-server
//        --agent=OrloSupport.exe --banner=banner_window.exe --message-box=message_box.exe
//        --wine-template=DIR [--shots=DIR] [--junit=FILE]
//
// Natively, the native agent (quick mode on a pseudo-terminal, synthetic
// desktop) runs the main path (console/native_path.mjs); console_agent (the
// agent's Client on a synthetic desktop that reports what reaches it) shows
// that input, files and the shared screen arrive and what the customer does
// comes back (console/customer_checks.mjs), and plays an enrolled device
// (console/device_checks.mjs). Refusals: a wrong password, an unknown and an
// expired code, an unknown device. With --wine, OrloSupport.exe under Wine
// runs the main path (console/wine_path.mjs); with --service as well, it is
// enrolled with a token and served by its Windows service in a prefix made
// from the Wine template (console/service_path.mjs), then installed from the
// console's installer link and removed again in a fresh prefix
// (console/install_path.mjs). Screenshots of the main views go to --shots.
//
// Needs a network namespace that holds only lo and ORLO_RTC_LOOPBACK=1
// (scripts/lib/run-tests.sh provides both, and for --wine the Wine prefix
// and the virtual screen). Prints one line per check and exits non-zero when
// one failed; the JUnit report goes to --junit or to
// $ORLO_E2E_REPORT_DIR/console-e2e-<native|win64>.xml.

import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ConsolePage, openBrowser } from './console/console_page.mjs';
import { customerChecks } from './console/customer_checks.mjs';
import { deviceChecks } from './console/device_checks.mjs';
import { nativePath } from './console/native_path.mjs';
import { startServer } from './console/processes.mjs';
import { installPath } from './console/install_path.mjs';
import { servicePath } from './console/service_path.mjs';
import { winePath } from './console/wine_path.mjs';
import { CheckLog, eventually, expect } from './driver_common.mjs';

const opts = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(a);
    if (!m) throw new Error(`unbekanntes Argument ${a}`);
    return [m[1], m[2] ?? true];
  }),
);
const wine = Boolean(opts.wine);
const service = wine && Boolean(opts.service);
const wineNeeds = service ? !opts.banner || !opts['message-box'] || !opts['wine-template'] : !opts['quick-code'];
if (!opts.server || !opts.agent || (wine ? !opts.root || wineNeeds : !opts.helper)) {
  console.error(
    'Aufruf: node console_server.e2e.mjs --server=PFAD --agent=PFAD --helper=PFAD [--shots=ORDNER] [--junit=DATEI]\n' +
      '        node console_server.e2e.mjs --wine --root=REPO --server=PFAD --agent=EXE --quick-code=EXE [--shots=ORDNER] [--junit=DATEI]\n' +
      '        node console_server.e2e.mjs --wine --service --root=REPO --server=PFAD --agent=EXE --banner=EXE --message-box=EXE --wine-template=ORDNER [--shots=ORDNER] [--junit=DATEI]',
  );
  process.exit(2);
}
const label = wine ? 'win64' : 'native';
const report = service ? 'console-service-e2e' : 'console-e2e';
const junit = opts.junit || (process.env.ORLO_E2E_REPORT_DIR && path.join(process.env.ORLO_E2E_REPORT_DIR, `${report}-${label}.xml`));
const shots = opts.shots ? path.resolve(opts.shots) : null;
if (shots) mkdirSync(shots, { recursive: true });

const TECH = 'anna';
// Short, so that the expiry of a code can be seen within the run; the
// Wine path does not wait for an expiry and keeps the server's default, so
// a slow start of Wine's programs cannot outlast the code.
const CODE_VALIDITY_S = wine ? null : 30;
const suite = service ? `console_service_e2e.${label}` : `console_e2e.${label}`;
const log = new CheckLog(suite);
const check = log.check;
const t0 = Date.now();
const work = mkdtempSync(path.join(os.tmpdir(), 'orlo-console-e2e-'));
// The agents write their log files into the temporary folder.
// The native agent shows the synthetic desktop, whatever DISPLAY says.
const agentEnv = { ...process.env, ORLO_RTC_LOOPBACK: '1', ORLO_DESKTOP: 'synthetic', TMPDIR: work };
const helpers = [];
let server = null;
let browser = null;
let ui = null;

// A caller's time limit ends the run with what it has.
process.on('SIGTERM', () => {
  log.stopRest = 'abgebrochen';
  log.failRun('abgebrochen: Zeitlimit (SIGTERM)');
  if (junit) log.writeJUnit(junit);
});

try {
  server = await startServer(opts.server, {
    data: path.join(work, 'data'),
    tech: TECH,
    args: wine ? ['--quick-no-consent'] : ['--code-validity', String(CODE_VALIDITY_S)],
  });
  const opened = await openBrowser();
  browser = opened.browser;
  ui = new ConsolePage(opened.page, shots);
  const ctx = { check, ui, server, opts, agentEnv, work, helpers, tech: TECH, codeValidityS: CODE_VALIDITY_S };

  await check('console shows the login form', async () => {
    await ui.page.goto(`${server.base}/`);
    await ui.page.waitForSelector('form.login', { timeout: 15000 });
  });
  if (log.failed().length) log.stopRest = 'Konsole nicht geladen';

  await check('a wrong password is refused', async () => {
    await ui.login(TECH, 'falsches-passwort');
    const text = await eventually(async () => (await ui.page.textContent('form.login .error'))?.trim(), 'Fehlertext', 15000);
    expect(text === 'Name oder Passwort falsch.', `Fehlertext „${text}“`);
    await ui.shot('01-login-refused');
  });

  await check('the technician logs in', async () => {
    await ui.login(TECH, server.password);
    await ui.page.waitForSelector('nav.tabs', { timeout: 20000 });
    const who = await ui.page.textContent('header.top .who');
    expect(who.includes(TECH), `Kopfzeile „${who}“`);
    await ui.shot('02-overview-empty');
  });
  if (log.failed().length) log.stopRest = 'nicht angemeldet';

  if (service) {
    await servicePath(ctx);
    await installPath(ctx);
  } else if (wine) {
    await winePath(ctx);
  } else {
    await nativePath(ctx);
    await customerChecks(ctx);
    await deviceChecks(ctx);
  }

  await check('logging out returns to the login form', async () => {
    await ui.page.locator('header.top button', { hasText: 'Abmelden' }).click();
    await ui.page.waitForSelector('form.login', { timeout: 15000 });
    const me = await ui.page.evaluate(async () => (await fetch('/api/me')).status);
    expect(me === 401, `/api/me ${me}`);
  });
} catch (err) {
  log.stopRest = null;
  await check('run', () => {
    throw err;
  });
} finally {
  log.stopRest = null;
  if (browser) await browser.close().catch(() => {});
  for (const h of helpers) {
    const code = await h.stop();
    await check(`${h.name} ends cleanly`, () => expect(code === 0, `Ende mit ${code}`));
  }
  if (server) {
    const code = await server.stop();
    await check('orlo-server ends cleanly', () => expect(code === 0, `Ende mit ${code}`));
  }
}

if (log.failed().length > 0) {
  if (ui?.log.length) console.log(`-- Seite:\n${ui.log.join('\n')}`);
  if (server) console.log(`-- orlo-server (letzte Zeilen):\n${server.lines.slice(-40).join('\n')}`);
  for (const h of helpers) {
    const lines = h.lines.filter((l) => !l.startsWith('{"ev":"inputs"') && !l.startsWith('cmd '));
    console.log(`-- ${h.name} (letzte Zeilen):\n${lines.slice(-40).join('\n')}`);
  }
  // The agents' logs, and those the always-on paths keep from their prefixes.
  for (const name of readdirSync(work).filter((n) => n.endsWith('.log'))) {
    try {
      const log = readFileSync(path.join(work, name), 'utf8');
      console.log(`-- ${name}:\n${log.split('\n').slice(-30).join('\n')}`);
    } catch {
      // No log: that agent never ran.
    }
  }
}
if (junit) log.writeJUnit(junit);
log.summary(suite, t0);
rmSync(work, { recursive: true, force: true });
process.exit(log.failed().length > 0 ? 1 : 0);
