// End-to-end test of file transfer: headless Chromium plays the technician's
// console (tests/e2e/pages/files.html with server/console/js/file_transfer.js)
// against the agent's real Session in session_host, over WebRTC on loopback.
//
//   node files.e2e.mjs --host=PATH --root=REPO [--label=NAME] [--wine] [--junit=FILE]
//                      [--big=MiB] [--small=MiB] [--raw=MiB] [--slack=MiB] [--limit=s]
//
// Checks: a batch with nested folders sent to the agent lands on disk byte for
// byte and on the customer's clipboard; files the customer copies reach the
// browser byte for byte; a big file in each direction (--big, 50 MiB) leaves
// the agent's resident memory where a smaller one (--small, 20 MiB, past the
// point where the WebRTC layer's own buffers have grown to their working
// size) took it, within --slack (8 MiB). It prints the throughput of files in
// each direction next to the bare file channel's (--raw MiB of filler) and
// their ratio; rates are printed, never asserted.
//
// Natively the host runs with TMPDIR set to a fresh folder, so received
// batches land in <that>/OrloRemote; the folder is removed at the end. --wine
// runs a Windows session_host through scripts/wine-run on the real (Wine)
// desktop and clipboard, with the small batches only (Wine's sockets are
// slow); received batches land in the prefix's temporary folder
// ($WINEPREFIX) and are removed at the end. Needs a loopback-only network
// namespace and ORLO_RTC_LOOPBACK=1 (driver_common.mjs). The run ends
// itself after --limit seconds (200) whatever hangs.
// The JUnit report goes to --junit, or to $ORLO_E2E_REPORT_DIR/files-e2e-<label>.xml.

import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  CheckLog,
  agentPathFor,
  expect,
  hostRequests,
  launchPage,
  parseOptions,
  startHost,
  stopHost,
} from './driver_common.mjs';

const opts = parseOptions(
  'node files.e2e.mjs --host=PFAD --root=REPO [--label=NAME] [--wine] [--junit=DATEI] [--big=MiB] [--small=MiB] [--raw=MiB] [--slack=MiB] [--limit=s]',
  'files-e2e',
);
const { wine, root, label, junit, slow } = opts;
const log = new CheckLog(`files_e2e.${label}`);
const { check, notes } = log;
const MiB = 1 << 20;
const bigBytes = Number(opts.big || 50) * MiB;
const smallBytes = Number(opts.small || 20) * MiB;
const rawBytes = Number(opts.raw || 20) * MiB;
const slackBytes = Number(opts.slack || 8) * MiB;
// The whole run ends by this, whatever hangs; ctest's limit is above it.
const runLimitMs = Number(opts.limit || 200) * 1000;

const work = mkdtempSync(path.join(os.tmpdir(), 'orlo-files-e2e-'));
const agentTemp = path.join(work, 'tmp');
const customer = path.join(work, 'kunde');
mkdirSync(agentTemp);
mkdirSync(customer);
// Where the agent stores received batches, as the agent names it and as it
// is here; the host tells (files-base) once the page is connected.
let agentBase = null;
let transferBase = null;
const batchFolders = []; // what the run received, removed at the end

// Paths between this side and the agent's: under Wine, Z: is the root and
// every other drive a link in the prefix's dosdevices.
const winePrefix = process.env.WINEPREFIX || path.join(root, 'build/wineprefix');
const agentPath = agentPathFor(wine);
const agentJoin = (...parts) => (wine ? parts.join('\\') : path.join(...parts));
function localPath(p) {
  if (!wine) return p;
  const m = /^([A-Za-z]):\\(.*)$/.exec(p);
  expect(m, `Pfad des Agenten ${p}`);
  const rest = m[2].replaceAll('\\', '/');
  return m[1].toUpperCase() === 'Z' ? `/${rest}` : path.join(winePrefix, 'dosdevices', `${m[1].toLowerCase()}:`, rest);
}

// ---- checks -----------------------------------------------------------------

const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const mib = (bytes) => `${(bytes / MiB).toFixed(1)} MiB`;

// Every file below `dir` (relative name with "/" -> SHA-256) and every empty
// folder.
function listTree(dir) {
  const files = {};
  const emptyDirs = [];
  const walk = (rel) => {
    const entries = readdirSync(path.join(dir, rel), { withFileTypes: true });
    if (rel && entries.length === 0) emptyDirs.push(rel);
    for (const e of entries) {
      const name = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(name);
      else files[name] = sha256(readFileSync(path.join(dir, name)));
    }
  };
  walk('');
  return { files, emptyDirs };
}

// The folder a received batch landed in, <YYYYMMDD-hhmmss>-<batch>: its name.
function batchFolder(batch) {
  const names = readdirSync(transferBase).filter((n) => n.endsWith(`-${batch}`));
  expect(names.length === 1, `Ordner für ${batch}: ${JSON.stringify(readdirSync(transferBase))}`);
  expect(/^\d{8}-\d{6}-[0-9a-f]{12}$/.test(names[0]), `Ordnername ${names[0]}`);
  batchFolders.push(path.join(transferBase, names[0]));
  return names[0];
}

// ---- the host's memory -------------------------------------------------------

// VmRSS and VmHWM (the peak so far) of the host, in bytes.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN) * 1024;
  return { rss: kb('VmRSS'), hwm: kb('VmHWM') };
}

// Runs `fn` while sampling the host's resident memory; gives fn's result and
// the highest VmRSS seen, and VmHWM after it.
async function withPeak(pid, fn) {
  let peak = memory(pid).rss;
  const timer = setInterval(() => {
    try {
      peak = Math.max(peak, memory(pid).rss);
    } catch {
      // the host ended; the transfer fails on its own
    }
  }, 25);
  try {
    const result = await fn();
    peak = Math.max(peak, memory(pid).rss);
    return { result, peak, hwm: memory(pid).hwm };
  } finally {
    clearInterval(timer);
  }
}

// The small and the big run of one direction: the big one must not need
// more resident memory than the small one, within the slack.
function judgeMemory(direction, base, small, big) {
  const grew = big.peak - small.peak;
  const hwmGrew = big.hwm - small.hwm;
  const line =
    `RSS des Agenten ${direction}: Ausgang ${mib(base)}, Spitze bei ${mib(smallBytes)} +${mib(small.peak - base)}, ` +
    `bei ${mib(bigBytes)} +${mib(big.peak - base)} (Differenz ${mib(grew)}, VmHWM +${mib(hwmGrew)})`;
  notes.push(line);
  expect(grew <= slackBytes && hwmGrew <= slackBytes, `${line}: mehr als ${mib(slackBytes)} Zuwachs`);
  return line;
}

// ---- the run ----------------------------------------------------------------

let host;
let browser;
let pageLog = [];
const t0 = Date.now();

// A caller's time limit (run-tests.sh wraps the Wine run in timeout) ends the
// run with what it has, like the watchdog.
process.on('SIGTERM', () => {
  log.failRun('abgebrochen: Zeitlimit (SIGTERM)');
  finishRun(true);
});

const watchdog = setTimeout(() => {
  log.failRun(`Zeitlimit ${runLimitMs / 1000} s überschritten`);
  finishRun(true);
}, runLimitMs);

try {
  // Not under Wine: wine-run would start a wineserver of its own in there.
  host = startHost(opts, wine ? process.env : { ...process.env, TMPDIR: agentTemp });
  const port = await host.port;
  const pid = host.child.pid;
  const opened = await launchPage();
  ({ browser, pageLog } = opened);
  const { page, ev } = opened;
  const request = hostRequests(ev, 'files', 90000);
  const sendBatch = (spec) => ev((s) => window.files.sendBatch(s, 90000), spec);
  const fetchOffer = (batch, total) => ev(([b, t]) => window.files.fetchOffer(b, t, 90000), [batch, total]);

  // The customer copies `paths`; gives the agent's announcement.
  const copyFiles = async (paths) => {
    const before = await ev(() => window.files.offerCount());
    await request({ type: 'files-copy', paths: paths.map(agentPath) });
    return ev(([n, ms]) => window.files.waitOffer(n, ms), [before, 15000 * slow]);
  };

  const connected = await check('page connects to the agent', async () => {
    await page.goto(`http://127.0.0.1:${port}/tests/e2e/pages/files.html`);
    await page.waitForFunction(() => window.files !== undefined, null, { timeout: 10000 });
    try {
      // The page bounds its own waits; this bounds a page that stalls.
      let timer;
      const stalled = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('Seite hängt beim Verbinden')), 40000 * slow);
      });
      await Promise.race([
        (async () => {
          await ev(() => window.files.connect());
          await ev((ms) => window.files.waitReady(ms), 30000 * slow);
        })(),
        stalled,
      ]).finally(() => clearTimeout(timer));
    } catch (err) {
      const where = await Promise.race([
        ev(() => window.files.connection()),
        new Promise((r) => setTimeout(() => r('Seite antwortet nicht'), 5000)),
      ]);
      throw new Error(`${err.message}; Verbindung ${JSON.stringify(where)}`);
    }
    const errors = await ev(() => window.files.errors());
    expect(errors.length === 0, `Fehler: ${errors.join('; ')}`);
    agentBase = (await request({ type: 'files-base' })).path;
    transferBase = localPath(agentBase);
    return `Stapel nach ${agentBase}`;
  });
  if (!connected) log.stopRest = 'keine Verbindung';

  // ---- browser -> agent -----------------------------------------------------

  const batchSpec = [
    { name: 'Bericht.txt', size: 1000, seed: 1 },
    { name: 'Ordner/Unterordner/daten.bin', size: 40000, seed: 2 },
    { name: 'Ordner/genau.bin', size: 16384, seed: 3 },
    { name: 'Ordner/leer.txt', size: 0, seed: 4 },
    { name: 'Ordner/Leer', directory: true },
    { name: 'Grüße mit Leerzeichen.txt', size: 123, seed: 5 },
  ];
  let sentFolder = null;
  await check('a batch with nested folders lands on disk byte for byte', async () => {
    const sent = await sendBatch(batchSpec);
    expect(sent.files === 5 && sent.bytes === 57507, `gesendet ${JSON.stringify({ files: sent.files, bytes: sent.bytes })}`);
    expect(sent.status === '3 Element(e) beim Kunden in der Zwischenablage.', `Status ${sent.status}`);
    expect(sent.lastProgress?.sent === sent.bytes, `Fortschritt ${JSON.stringify(sent.lastProgress)}`);
    sentFolder = batchFolder(sent.batch);
    const disk = listTree(path.join(transferBase, sentFolder));
    expect(JSON.stringify(disk.files, Object.keys(disk.files).sort()) === JSON.stringify(sent.hashes, Object.keys(sent.hashes).sort()),
      `auf der Platte ${JSON.stringify(disk.files)}\nerwartet ${JSON.stringify(sent.hashes)}`);
    expect(JSON.stringify(disk.emptyDirs) === '["Ordner/Leer"]', `leere Ordner ${JSON.stringify(disk.emptyDirs)}`);
    return `${sentFolder}: ${Object.keys(disk.files).length} Dateien, SHA-256 gleich`;
  });

  await check("the received batch is on the customer's clipboard", async () => {
    expect(sentFolder, 'kein Stapel');
    const clip = await request({ type: 'files-clip' });
    const want = ['Bericht.txt', 'Grüße mit Leerzeichen.txt', 'Ordner'].map((n) => agentJoin(agentBase, sentFolder, n));
    expect(JSON.stringify(clip.files) === JSON.stringify(want), `Zwischenablage ${JSON.stringify(clip.files)}`);
  });

  // ---- agent -> browser -----------------------------------------------------

  const copied = path.join(customer, 'kopiert');
  const wantFiles = { 'Bilder/a.jpg': randomBytes(30000), 'Bilder/tief/x.bin': randomBytes(70000), 'c.txt': Buffer.from('Hallo') };
  for (const [name, data] of Object.entries(wantFiles)) {
    mkdirSync(path.dirname(path.join(copied, name)), { recursive: true });
    writeFileSync(path.join(copied, name), data);
  }
  mkdirSync(path.join(copied, 'Bilder/leer'));
  let firstOffer = null;
  await check("files the customer copies reach the browser byte for byte, twice", async () => {
    const offer = await copyFiles([path.join(copied, 'Bilder'), path.join(copied, 'c.txt')]);
    firstOffer = offer;
    expect(/^[0-9a-f]{12}$/.test(offer.batch), `batch ${offer.batch}`);
    expect(offer.count === 3 && offer.size === 100005 && offer.auto === true, `Angebot ${JSON.stringify(offer)}`);
    expect(JSON.stringify(offer.names) === '["Bilder","c.txt"]', `names ${JSON.stringify(offer.names)}`);
    const want = Object.entries(wantFiles).map(([name, data], i) => ({
      id: i + 1, name, size: data.length, received: data.length, complete: true, sha256: sha256(data),
    }));
    // The offer stays: a second fetch gets the same files with ids from 1.
    for (const round of [1, 2]) {
      const got = await fetchOffer(offer.batch, offer.size);
      expect(!got.error, `Abruf ${round}: ${got.error}`);
      expect(JSON.stringify(got.files) === JSON.stringify(want), `Abruf ${round}: ${JSON.stringify(got.files)}`);
      expect(JSON.stringify(got.folders) === '["Bilder/leer"]', `Abruf ${round}: Ordner ${JSON.stringify(got.folders)}`);
    }
    return `${want.length} Dateien und 1 leerer Ordner, SHA-256 gleich`;
  });

  await check('a newer copy withdraws the offer', async () => {
    expect(firstOffer, 'kein erstes Angebot');
    const newer = await copyFiles([path.join(copied, 'c.txt')]);
    expect(newer.batch !== firstOffer.batch && newer.count === 1, `Angebot ${JSON.stringify(newer)}`);
    const got = await fetchOffer(firstOffer.batch, 0);
    expect(got.error === 'Angebot nicht mehr gültig', `Abruf: ${JSON.stringify(got).slice(0, 300)}`);
  });

  // Big files, memory and throughput natively only: Wine's sockets carry
  // about 1 MB/s, and its process is not the agent's alone.
  if (!wine) {
    // ---- big files and memory -----------------------------------------------

    const throughput = {};
    await check(`browser -> agent: ${mib(bigBytes)} leave the agent's memory flat`, async () => {
      const base = memory(pid).rss;
      const runs = [];
      for (const [size, seed] of [[smallBytes, 11], [bigBytes, 12]]) {
        const name = `gross-${size}.bin`;
        const run = await withPeak(pid, () => sendBatch([{ name, size, seed }]));
        const sent = run.result;
        const onDisk = readFileSync(path.join(transferBase, batchFolder(sent.batch), name));
        expect(onDisk.length === size, `${name}: ${onDisk.length} Bytes auf der Platte`);
        expect(sha256(onDisk) === sent.hashes[name], `${name}: SHA-256 verschieden`);
        // The browser's own queue stayed near its high-water mark.
        expect(sent.maxQueued <= 4 * MiB + 16388, `Warteschlange des Browsers ${mib(sent.maxQueued)}`);
        runs.push(run);
      }
      throughput.toAgent = runs[1].result;
      return judgeMemory('(Browser → Agent)', base, runs[0], runs[1]);
    });

    await check(`agent -> browser: ${mib(bigBytes)} leave the agent's memory flat`, async () => {
      const dir = path.join(customer, 'gross');
      mkdirSync(dir);
      const base = memory(pid).rss;
      const runs = [];
      for (const size of [smallBytes, bigBytes]) {
        const file = path.join(dir, `gross-${size}.bin`);
        const data = randomBytes(size);
        writeFileSync(file, data);
        const offer = await copyFiles([file]);
        expect(offer.count === 1 && offer.size === size, `Angebot ${JSON.stringify(offer)}`);
        const run = await withPeak(pid, () => fetchOffer(offer.batch, offer.size));
        const got = run.result;
        expect(!got.error, `Abruf: ${got.error}`);
        expect(got.files.length === 1 && got.files[0].received === size && got.files[0].complete, `empfangen ${JSON.stringify(got.files)}`);
        expect(got.files[0].sha256 === sha256(data), 'SHA-256 verschieden');
        runs.push(run);
      }
      throughput.fromAgent = runs[1].result;
      return judgeMemory('(Agent → Browser)', base, runs[0], runs[1]);
    });

    // ---- throughput ---------------------------------------------------------

    await check('throughput of files next to the bare file channel (printed)', async () => {
      const rawTo = await ev((n) => window.files.blastToAgent(n), rawBytes);
      const rawFrom = await ev((n) => window.files.blastFromAgent(n, 90000), rawBytes);
      const line = (dir, file, raw) =>
        file
          ? `Durchsatz ${dir}: Datei ${mib(file.bytes)} ${file.mbPerS.toFixed(2)} MB/s, roher Kanal ${mib(raw.bytes)} ${raw.mbPerS.toFixed(2)} MB/s, Verhältnis ${(file.mbPerS / raw.mbPerS).toFixed(2)}`
          : `Durchsatz ${dir}: roher Kanal ${raw.mbPerS.toFixed(2)} MB/s (keine Datei gemessen)`;
      const lines = [line('Browser → Agent', throughput.toAgent, rawTo), line('Agent → Browser', throughput.fromAgent, rawFrom)];
      notes.push(...lines);
      return lines.join('; ');
    });
  }

  log.stopRest = null;
  await ev(() => window.files.close()).catch(() => {});
} catch (err) {
  log.stopRest = null;
  await check('run', () => {
    throw err;
  });
}
await finishRun(false);

async function finishRun(timedOut) {
  clearTimeout(watchdog);
  if (browser) await browser.close().catch(() => {});
  log.stopRest = null;
  if (host) {
    if (timedOut) host.child.kill('SIGKILL');
    else {
      await check('host ends cleanly', async () => {
        const code = await stopHost(host, slow);
        expect(code === 0, `Ende mit ${code}`);
      });
    }
  }
  const failed = log.failed().length > 0;
  if (failed) {
    if (pageLog.length) console.log(`-- Seite:\n${pageLog.join('\n')}`);
    if (host) console.log(`-- session_host (letzte Zeilen):\n${host.log.slice(-60).join('\n')}`);
  }
  if (junit) log.writeJUnit(junit);
  for (const dir of batchFolders) rmSync(dir, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
  log.summary(`files e2e ${label}`, t0);
  process.exit(failed ? 1 : 0);
}
