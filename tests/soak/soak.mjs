// Soak of the native agent as an enrolled device: four console pages in one
// headless Chromium keep opening sessions to it through the real
// orlo-server for a given time. Each round on a page connects without a
// code, waits for the picture, types a text, puts a text on the customer's
// clipboard and fetches it back, sends a small file set, and ends the
// session: every other round with "Sitzung beenden", else by closing the
// page without its unload handler, so the console's connection just drops
// and the server ends the session at the agent. The agent's memory, threads and open files are taken after the
// first round of every page and at the end, both while it is idle.
//
//   node tests/soak/soak.mjs --server=orlo-server --agent=orlosupport [--seconds=60] [--junit=FILE]
//
// What the native device cannot do: its synthetic desktop has no customer
// who copies, so nothing reaches the console unasked (customer → console is
// the clipboard fetched back, files only go console → customer), and its
// terminal UI ends sessions only with the program (Ctrl+C). Typed text
// stays inside the synthetic desktop; the console's confirmation is checked.
//
// Needs a network namespace that holds only lo (scripts/soak and
// scripts/lib/run-tests.sh provide it). Exits non-zero when a byte differed,
// a round failed or the agent grew past the allowances below; the last line
// is the summary.

import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { ConsolePage, openBrowser } from '../e2e/console/console_page.mjs';
import { makeToken } from '../e2e/console/device_checks.mjs';
import { startNativeDevice, startServer } from '../e2e/console/processes.mjs';
import { CheckLog, eventually, expect } from '../e2e/driver_common.mjs';

const { values: opts } = parseArgs({
  options: { server: { type: 'string' }, agent: { type: 'string' }, seconds: { type: 'string', default: '60' }, junit: { type: 'string' } },
});
const seconds = Number(opts.seconds);
if (!opts.server || !opts.agent || !(seconds > 0)) {
  console.error('Aufruf: node tests/soak/soak.mjs --server=PFAD --agent=PFAD [--seconds=60] [--junit=DATEI]');
  process.exit(2);
}
const junit = opts.junit || (process.env.ORLO_E2E_REPORT_DIR && path.join(process.env.ORLO_E2E_REPORT_DIR, 'soak-native.xml'));

const PAGES = 4; // the agent's limit of simultaneous sessions
// Under ASan freed memory sits in the quarantine and the allocator's
// per-size caches before it is reused, and Go's heap grows towards its
// collection target in steps: after warm-up a quarter more, or 40 MiB,
// whichever is larger, is noise; a leak per round outgrows it within
// minutes. The quarantine is kept small for the agent, as its default
// (256 MiB) alone would fill up as "growth".
const rssAllowed = (startKiB) => Math.max(startKiB * 0.25, 40 * 1024);
// Go starts a few threads of its own under load; a session that leaves
// one behind shows within a few rounds.
const THREADS_ALLOWED = 4;
const FDS_ALLOWED = 4;

const TECH = 'anna';
const suite = 'soak.native';
const log = new CheckLog(suite);
const check = log.check;
const t0 = Date.now();
const work = mkdtempSync(path.join(os.tmpdir(), 'orlo-soak-'));
// Received batches land in $TMPDIR/OrloRemote of the agent.
const received = path.join(work, 'OrloRemote');
const agentEnv = {
  ...process.env,
  ORLO_RTC_LOOPBACK: '1',
  TMPDIR: work,
  ORLO_AGENT_DATA: path.join(work, 'agent-data'),
  ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=16'].filter(Boolean).join(':'),
};
const totals = { rounds: 0, fileBytes: 0, clipBytes: 0, typedBytes: 0, byConsole: 0, byDrop: 0 };
let server = null;
let agent = null;
let browser = null;

// A caller's time limit ends the run with what it has, and takes the
// agent and the server along.
process.on('SIGTERM', () => {
  for (const p of [agent, server]) p?.child.kill('SIGKILL');
  log.failRun('abgebrochen: Zeitlimit (SIGTERM)');
  if (junit) log.writeJUnit(junit);
  process.exit(1);
});

// The agent process's size as /proc shows it.
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rssKiB = Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]);
  return { rssKiB, threads: readdirSync(`/proc/${pid}/task`).length, fds: readdirSync(`/proc/${pid}/fd`).length };
}

// Once every session the console ended has ended at the agent too, a
// sample whose threads and files held for half a second.
async function idleUsage() {
  await agentEnds(endsRequested);
  let last = usage(agent.pid);
  for (let i = 0; i < 20; i++) {
    await new Promise((r) => setTimeout(r, 500));
    const now = usage(agent.pid);
    if (now.threads === last.threads && now.fds === last.fds) return now;
    last = now;
  }
  return last;
}

const show = (u) => `RSS ${(u.rssKiB / 1024).toFixed(1)} MiB, ${u.threads} Threads, ${u.fds} offene Dateien`;
const agentEndLines = () => agent.lines.filter((l) => / Sitzung mit \S+ beendet: /.test(l));
let endsRequested = 0;
const agentEnds = (n) => eventually(async () => agentEndLines().length >= n, `${n} Sitzungsenden beim Agenten`, 20000);

// One connect at a time: the server keeps one open request per device.
let gate = Promise.resolve();
function oneAtATime(fn) {
  const run = gate.then(fn);
  gate = run.catch(() => {});
  return run;
}

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

// A small set: a text with umlauts in name and content, an empty file, and
// random bytes of an odd size.
function fileSet(tag) {
  return [
    { name: `Bericht ${tag} – März.txt`, mimeType: 'text/plain', buffer: Buffer.from(`Zeile ${tag} – äöü ß\n`.repeat(400)) },
    { name: `leer ${tag}.bin`, mimeType: 'application/octet-stream', buffer: Buffer.alloc(0) },
    { name: `zufall ${tag}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(48 * 1024 + 77) },
  ];
}

// The batch folder below `received` that holds `name`.
function batchHolding(name) {
  const folders = existsSync(received) ? readdirSync(received) : [];
  const found = folders.find((f) => existsSync(path.join(received, f, name)));
  return found && path.join(received, found);
}

// A console page of the logged-in technician (the context holds the cookie).
async function openConsole(context) {
  const ui = new ConsolePage(await context.newPage(), null);
  await ui.page.goto(`${server.base}/`);
  await ui.page.waitForSelector('nav.tabs', { timeout: 20000 });
  return ui;
}

async function round(p, deviceId, n) {
  const { ui } = p;
  const tag = `S${p.index}R${n}`;
  const id = await oneAtATime(async () => {
    await agentEnds(endsRequested);
    await ui.tab('Übersicht').click();
    const row = ui.page.locator(`tr[data-device="${deviceId}"]`);
    const sid = await ui.newSession(() => row.locator('button', { hasText: 'Verbinden' }).click());
    await ui.waitRunning(sid);
    return sid;
  });

  const typed = `Soak ${tag}: Grüße – äöü`;
  await ui.button('Text eintippen').click();
  await ui.page.fill('dialog.modal textarea', typed);
  await ui.page.click('dialog.modal button.primary');
  await ui.waitMessage(id, 'Text beim Kunden eingetippt.');
  totals.typedBytes += Buffer.byteLength(typed);

  const clip = `Zwischenablage ${tag} – ${randomBytes(6).toString('hex')}`;
  const back = await ui.clipboardRoundTrip(id, clip);
  expect(back === clip, `Zwischenablage zurück „${back}“ statt „${clip}“`);
  totals.clipBytes += 2 * Buffer.byteLength(clip);

  const files = fileSet(tag);
  await ui.session().locator('.files input[type=file]').setInputFiles(files);
  await eventually(async () => {
    const msgs = (await ui.sessionOf(id)).messages;
    const failed = msgs.find((m) => m.startsWith('Senden fehlgeschlagen'));
    if (failed) throw new Error(failed);
    return msgs.includes(`${files.length} Element(e) beim Kunden in der Zwischenablage.`);
  }, 'Dateien beim Kunden', 20000);
  const folder = batchHolding(files[0].name);
  expect(folder, `kein Ordner mit ${files[0].name}`);
  for (const f of files) {
    const got = readFileSync(path.join(folder, f.name));
    expect(sha256(got) === sha256(f.buffer), `${f.name}: ${got.length} Bytes, Prüfsumme verschieden (gesendet ${f.buffer.length})`);
    totals.fileBytes += got.length;
  }
  rmSync(folder, { recursive: true, force: true });

  endsRequested++;
  if (n % 2 === 0) {
    await ui.button('Sitzung beenden').click();
    const s = await ui.waitEnded(id);
    expect(s.messages.includes(`Sitzung beendet: ${s.endReason}`), `Ende ohne Meldung: ${JSON.stringify(s.messages)}`);
    await ui.page.locator(`.tab.session-tab[data-session="${id}"] .close`).click();
    totals.byConsole++;
  } else {
    // Without the unload handler the console sends no "end": the server
    // ends the session when the page's connection goes.
    const context = ui.page.context();
    await ui.page.close({ runBeforeUnload: false });
    p.ui = await openConsole(context);
    totals.byDrop++;
  }
  totals.rounds++;
}

// Rounds on page `p` until the deadline; the first failure stops the page.
async function churn(p, deviceId, deadline) {
  while (Date.now() < deadline) await round(p, deviceId, p.rounds++);
}

try {
  server = await startServer(opts.server, { data: path.join(work, 'data'), tech: TECH });
  const opened = await openBrowser();
  browser = opened.browser;
  const pages = [{ index: 1, ui: new ConsolePage(opened.page, null), rounds: 0 }];

  await check('four console pages of one technician are logged in', async () => {
    const first = pages[0].ui;
    await first.page.goto(`${server.base}/`);
    await first.login(TECH, server.password);
    await first.page.waitForSelector('nav.tabs', { timeout: 20000 });
    // The others share the login cookie, each with its own connection.
    while (pages.length < PAGES) pages.push({ index: pages.length + 1, ui: await openConsole(first.page.context()), rounds: 0 });
  });
  if (log.failed().length) log.stopRest = 'nicht angemeldet';

  let deviceId = '';
  await check('the native agent enrols with a token from the console and is online', async () => {
    const token = await makeToken(pages[0].ui);
    agent = startNativeDevice(opts.agent, server.base, token, agentEnv);
    [, deviceId] = await agent.waitLine(/Registriert als (\S+)/, 30000);
    await agent.waitLine(/Verbunden mit dem Fernwartungsserver\./, 30000);
    for (const p of pages) {
      await p.ui.tab('Übersicht').click();
      await p.ui.page.locator(`tr[data-device="${deviceId}"] .dot.online`).waitFor({ timeout: 15000 });
    }
  });
  if (log.failed().length) log.stopRest = 'kein Gerät';

  let start = null;
  await check('warm-up: one round on each of the four pages at once', async () => {
    await Promise.all(pages.map((p) => round(p, deviceId, p.rounds++)));
    start = await idleUsage();
    return `Beginn: ${show(start)}`;
  });
  if (log.failed().length) log.stopRest = 'Aufwärmen fehlgeschlagen';

  let end = null;
  await check(`${seconds} s of rounds on four pages: every byte arrives as sent`, async () => {
    const deadline = Date.now() + seconds * 1000;
    const results = await Promise.allSettled(pages.map((p) => churn(p, deviceId, deadline)));
    const failures = results.flatMap((r, i) => (r.status === 'rejected' ? [`Seite ${i + 1}: ${r.reason?.message || r.reason}`] : []));
    expect(failures.length === 0, failures.join('; '));
    end = await idleUsage();
    const reasons = agentEndLines().map((l) => l.replace(/^.* beendet: /, ''));
    // Both ends reached the agent, each as what it was.
    const dropped = reasons.filter((r) => r === 'Techniker hat die Verbindung getrennt').length;
    expect(reasons.length === totals.rounds && dropped === totals.byDrop, `beim Agenten ${reasons.length} Enden, ${dropped} durch Abbruch`);
    const byReason = [...new Set(reasons)].map((r) => `${reasons.filter((x) => x === r).length}× „${r}“`).join(', ');
    log.notes.push(
      `soak: ${totals.rounds} Runden mit dem Aufwärmen (${pages.map((p) => p.rounds).join('/')} je Seite), beendet ${totals.byConsole}× in der Konsole, ` +
        `${totals.byDrop}× durch Verbindungsabbruch; beim Agenten: ${byReason}`,
      `soak: übertragen und geprüft ${totals.fileBytes} Bytes Dateien, ${totals.clipBytes} Bytes Zwischenablage; ${totals.typedBytes} Bytes getippt`,
      `soak: Beginn ${show(start)}`,
      `soak: Ende   ${show(end)}`,
    );
    return `${totals.rounds} Runden`;
  });

  await check('the agent does not grow: RSS, threads and open files', async () => {
    const problems = [];
    const rssGrowth = end.rssKiB - start.rssKiB;
    if (rssGrowth > rssAllowed(start.rssKiB)) problems.push(`RSS +${(rssGrowth / 1024).toFixed(1)} MiB`);
    if (end.threads - start.threads > THREADS_ALLOWED) problems.push(`Threads ${start.threads} → ${end.threads}`);
    if (end.fds - start.fds > FDS_ALLOWED) problems.push(`offene Dateien ${start.fds} → ${end.fds}`);
    expect(problems.length === 0, problems.join(', '));
    return `RSS ${(start.rssKiB / 1024).toFixed(1)} → ${(end.rssKiB / 1024).toFixed(1)} MiB, Threads ${start.threads} → ${end.threads}, offene Dateien ${start.fds} → ${end.fds}`;
  });
} catch (err) {
  log.failRun(err?.message || String(err));
} finally {
  log.stopRest = null;
  if (browser) await browser.close().catch(() => {});
  if (agent) {
    const code = await agent.stop();
    await check('the agent ends cleanly on SIGINT', () => expect(code === 0, `Ende mit ${code}`));
  }
  if (server) {
    const code = await server.stop();
    await check('orlo-server ends cleanly', () => expect(code === 0, `Ende mit ${code}`));
  }
}

if (log.failed().length > 0) {
  if (server) console.log(`-- orlo-server (letzte Zeilen):\n${server.lines.slice(-30).join('\n')}`);
  if (agent) console.log(`-- orlosupport (letzte Zeilen):\n${agent.lines.slice(-40).join('\n')}`);
}
if (junit) log.writeJUnit(junit);
log.summary(suite, t0);
rmSync(work, { recursive: true, force: true });
process.exit(log.failed().length > 0 ? 1 : 0);
