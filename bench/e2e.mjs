// End-to-end figures of what the technician's browser receives, each next to
// a reference measured in the same run on the same machine: headless
// Chromium with the console's own modules against the agent's real Session
// in session_host (synthetic desktop of --screen), over WebRTC on loopback.
// bench/e2e builds what it needs and runs this in a network namespace that
// holds only lo, with ORLO_RTC_LOOPBACK=1.
//
//   node bench/e2e.mjs --host=SESSION_HOST --root=REPO --encoder-bench=ENCODER_BENCH
//        [--screen=1920x1080] [--raw=MiB] [--rounds=N] [--file=MB] [--starts=N] [--seconds=S]
//
// Prints one line per figure (value, reference, ratio, goal) and ends with
// "N goals met, N short"; exits non-zero when a goal is short or a
// measurement failed.

import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { expect, hostRequests, launchPage, parseOptions, startHost, stopHost } from '../tests/e2e/driver_common.mjs';

const opts = parseOptions(
  'node bench/e2e.mjs --host=PFAD --root=REPO --encoder-bench=PFAD [--screen=BxH] [--raw=MiB] [--rounds=N] [--file=MB] [--starts=N] [--seconds=S]',
  'bench-e2e',
);
const MiB = 1 << 20;
const [screenW, screenH] = String(opts.screen || '1920x1080').split('x').map(Number);
const rawBytes = Number(opts.raw || 32) * MiB; // per round of the bare channels
const rounds = Number(opts.rounds || 3); // rounds of the bare channels, alternating
const fileBytes = Number(opts.file || 200) * 1e6;
const starts = Number(opts.starts || 7); // sessions started for the time to the first picture
const seconds = Number(opts.seconds || 10); // length of the frame and CPU samples
const fps = 30;
const quality = 70;

const work = mkdtempSync(path.join(os.tmpdir(), 'orlo-bench-e2e-'));
const agentTemp = path.join(work, 'tmp');
mkdirSync(agentTemp);
opts.hostArgs = [`--screen=${screenW}x${screenH}`];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const sha256 = (data) => createHash('sha256').update(data).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the table --------------------------------------------------------------

const rows = [];
let failures = 0;

// One figure: `ok` tells whether its goal is met.
function row(name, value, reference, ratio, goal, ok) {
  rows.push({ name, value, reference, ratio, goal, ok });
  console.log(`${ok ? 'met  ' : 'SHORT'} ${name}: ${value} | reference ${reference} | ${ratio} | goal ${goal}`);
}

function failed(name, err) {
  failures++;
  rows.push({ name, value: 'failed', reference: '', ratio: '', goal: '', ok: false });
  console.log(`FAILED ${name}: ${err?.stack || err}`);
}

const mbps = (x) => `${x.toFixed(2)} MB/s`;

// ---- the agent's CPU time ------------------------------------------------------

const TICKS = 100; // USER_HZ of /proc/<pid>/stat on Linux

// User and system time of `pid` and every process below it: under Wine the
// host is a Windows process started by scripts/wine-run.
function cpuSeconds(pid) {
  const procs = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.push({ pid: Number(name), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // ended meanwhile
    }
  }
  const tree = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of procs) {
      if (!tree.has(p.pid) && tree.has(p.ppid)) {
        tree.add(p.pid);
        grew = true;
      }
    }
  }
  return procs.filter((p) => tree.has(p.pid)).reduce((sum, p) => sum + p.ticks, 0) / TICKS;
}

const t0 = Date.now();

// ---- 6: one whole frame, tiles against one tjCompress2 ------------------------
// First, while neither Chromium nor the host is about: the tiles want both
// cores.
try {
  const run = spawnSync(
    opts['encoder-bench'],
    [
      '--benchmark_filter=^(BM_EncodeWholeFrame|BM_TurboJPEGWholeImage)/',
      '--benchmark_repetitions=9',
      '--benchmark_enable_random_interleaving=true',
      '--benchmark_report_aggregates_only=true',
      '--benchmark_format=json',
    ],
    { encoding: 'utf8', maxBuffer: 16 * MiB },
  );
  expect(run.status === 0, `encoder_bench: ${run.stderr || run.error}`);
  const ms = {};
  // Counters of aggregates may come out as NaN, which JSON lacks.
  for (const b of JSON.parse(run.stdout.replace(/\bNaN\b/g, 'null')).benchmarks) {
    const unit = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
    if (b.aggregate_name === 'median') ms[b.run_name.split('/')[0]] = b.real_time * unit;
  }
  const ratio = ms.BM_EncodeWholeFrame / ms.BM_TurboJPEGWholeImage;
  row(
    '6 encode a whole 1920x1080 frame (wall time, median)',
    `${ms.BM_EncodeWholeFrame.toFixed(2)} ms`,
    `one tjCompress2 ${ms.BM_TurboJPEGWholeImage.toFixed(2)} ms`,
    `${ratio.toFixed(2)}×`,
    '≤ 0.6×',
    ratio <= 0.6,
  );
} catch (err) {
  failed('6 encoding', err);
}

// ---- 1 to 5: Chromium against session_host ----------------------------------

const host = startHost(opts, { ...process.env, TMPDIR: agentTemp });
let browser;
try {
  const port = await host.port;
  const pid = host.child.pid;
  const opened = await launchPage();
  browser = opened.browser;
  const { page, ev } = opened;
  const base = `http://127.0.0.1:${port}`;

  // ---- 1 and 4: the bare channels and files (files page) ------------------
  await page.goto(`${base}/tests/e2e/pages/files.html`);
  await page.waitForFunction(() => window.files !== undefined, null, { timeout: 10000 });
  await ev(() => window.files.connect());
  await ev((ms) => window.files.waitReady(ms), 30000);
  const request = hostRequests(ev, 'files', 120000);

  let fromAgent = null;
  try {
    const agent = [];
    const browserRef = [];
    for (let i = 0; i < rounds; i++) {
      agent.push((await ev((n) => window.files.blastFromAgent(n, 120000), rawBytes)).mbPerS);
      const reference = await ev(async (n) => {
        const { loopbackThroughput } = await import('/bench/pages/loopback_channel.js');
        return loopbackThroughput(n);
      }, rawBytes);
      browserRef.push(reference.mbPerS);
    }
    fromAgent = median(agent);
    const ref = median(browserRef);
    row(
      '1 channel agent → Chromium (16 KiB messages, 4 MiB queue)',
      `${mbps(fromAgent)} [${agent.map((x) => x.toFixed(1)).join(' ')}]`,
      `Chromium → Chromium ${mbps(ref)} [${browserRef.map((x) => x.toFixed(1)).join(' ')}]`,
      `${(fromAgent / ref).toFixed(2)}×`,
      '≥ 0.9×',
      fromAgent / ref >= 0.9,
    );
  } catch (err) {
    failed('1 channel agent → Chromium', err);
  }

  // The bare channel of the same direction right before and after a file,
  // so load that comes and goes meanwhile weighs on both sides.
  const rawAround = async (direction, transfer) => {
    const before = (await ev(direction, rawBytes)).mbPerS;
    const result = await transfer();
    const after = (await ev(direction, rawBytes)).mbPerS;
    return { result, raw: (before + after) / 2, rawText: `${before.toFixed(1)}/${after.toFixed(1)}` };
  };

  try {
    const name = 'bench.bin';
    const { result: sent, raw, rawText } = await rawAround(
      (n) => window.files.blastToAgent(n),
      () => ev((s) => window.files.sendBatch(s, 300000), [{ name, size: fileBytes, seed: 7 }]),
    );
    const folder = readdirSync(path.join(agentTemp, 'OrloRemote')).find((n) => n.endsWith(`-${sent.batch}`));
    const onDisk = readFileSync(path.join(agentTemp, 'OrloRemote', folder, name));
    const intact = onDisk.length === fileBytes && sha256(onDisk) === sent.hashes[name];
    const ratio = sent.mbPerS / raw;
    row(
      `4 file browser → agent (${fileBytes / 1e6} MB)`,
      `${mbps(sent.mbPerS)}, ${intact ? 'SHA-256 equal' : 'BYTES DIFFER'}`,
      `bare channel browser → agent ${mbps(raw)} [before/after ${rawText}]`,
      `${ratio.toFixed(2)}×`,
      '≥ 0.8×, bytes equal',
      intact && ratio >= 0.8,
    );
  } catch (err) {
    failed('4 file browser → agent', err);
  }

  try {
    const dir = path.join(work, 'kunde');
    mkdirSync(dir);
    const file = path.join(dir, 'bench.bin');
    const data = randomBytes(fileBytes);
    writeFileSync(file, data);
    const offers = await ev(() => window.files.offerCount());
    await request({ type: 'files-copy', paths: [file] });
    const offer = await ev(([n, ms]) => window.files.waitOffer(n, ms), [offers, 30000]);
    const { result: got, raw, rawText } = await rawAround(
      (n) => window.files.blastFromAgent(n, 120000),
      () => ev(([b, t]) => window.files.fetchOffer(b, t, 300000), [offer.batch, offer.size]),
    );
    expect(!got.error, `fetch: ${got.error}`);
    const intact = got.files.length === 1 && got.files[0].complete && got.files[0].sha256 === sha256(data);
    const ratio = got.mbPerS / raw;
    row(
      `4 file agent → browser (${fileBytes / 1e6} MB)`,
      `${mbps(got.mbPerS)}, ${intact ? 'SHA-256 equal' : 'BYTES DIFFER'}`,
      `bare channel agent → Chromium ${mbps(raw)} [before/after ${rawText}]`,
      `${ratio.toFixed(2)}×`,
      '≥ 0.8×, bytes equal',
      intact && ratio >= 0.8,
    );
  } catch (err) {
    failed('4 file agent → browser', err);
  }

  // ---- 3: sessions from the offer to the first picture --------------------
  const connectPerf = async () => {
    await page.goto(`${base}/bench/pages/perf.html`);
    await page.waitForFunction(() => window.perf !== undefined, null, { timeout: 10000 });
    await ev(() => window.perf.connect());
  };
  try {
    const times = [];
    for (let i = 0; i < starts; i++) {
      await connectPerf();
      times.push(await ev((ms) => window.perf.firstPicture(ms), 20000));
    }
    const ms = median(times);
    row(
      `3 offer → first whole frame drawn (${screenW}x${screenH}, median of ${starts})`,
      `${Math.round(ms)} ms [${times.map(Math.round).join(' ')}]`,
      '—',
      '—',
      '≤ 400 ms',
      ms <= 400,
    );
  } catch (err) {
    failed('3 first picture', err);
  }

  // ---- 5 and 2: a still and a moving screen at 30 fps ----------------------
  try {
    await connectPerf();
    await ev((ms) => window.perf.firstPicture(ms), 20000);
    await ev((m) => window.perf.sendControl(m), { t: 'quality', v: quality });
    await ev((m) => window.perf.sendControl(m), { t: 'fps', v: fps });
    await sleep(2000);
    const start = performance.now();
    const cpuStart = cpuSeconds(pid);
    await sleep(seconds * 1000);
    const share = (cpuSeconds(pid) - cpuStart) / ((performance.now() - start) / 1000);
    row(
      `5 agent CPU, still ${screenW}x${screenH} screen at ${fps} fps`,
      `${(share * 100).toFixed(2)} % of a core`,
      'one core',
      `${share.toFixed(4)}×`,
      '< 3 %',
      share < 0.03,
    );
  } catch (err) {
    failed('5 still screen', err);
  }

  try {
    const perfRequest = hostRequests(ev, 'perf', 30000);
    await perfRequest({ type: 'desk-motion', on: true });
    await sleep(2000);
    const d = await ev((ms) => window.perf.drawing(ms), seconds * 1000);
    await perfRequest({ type: 'desk-motion', on: false });
    const mbPerS = d.bytesPerS / 1e6;
    const share = fromAgent ? mbPerS / fromAgent : NaN;
    row(
      `2 full motion ${screenW}x${screenH}, quality ${quality}, ${fps} fps: frames drawn`,
      `${d.fps.toFixed(1)} frames/s`,
      `${fps} fps set`,
      `${(d.fps / fps).toFixed(2)}×`,
      '≥ 25 frames/s',
      d.fps >= 25,
    );
    // Where the stream already reaches its frame rate, the channel is not
    // what holds it back.
    const atCeiling = d.fps >= 0.95 * fps;
    row(
      '2 full motion: bytes of the stream',
      `${mbps(mbPerS)} (${Math.round(d.bytesPerS / Math.max(d.fps, 1e-9) / 1024)} KiB/frame)`,
      `channel (1) ${fromAgent ? mbps(fromAgent) : '—'}`,
      `${share.toFixed(2)}×`,
      `≥ 0.85× (or ≥ ${0.95 * fps} frames/s: not held back by the channel)`,
      share >= 0.85 || atCeiling,
    );
  } catch (err) {
    failed('2 full motion', err);
  }
  await ev(() => window.perf.close()).catch(() => {});
} catch (err) {
  failed('run', err);
} finally {
  if (browser) await browser.close().catch(() => {});
  const code = await stopHost(host, 1);
  if (code !== 0) failed('session_host', new Error(`exit ${code}\n${host.log.slice(-30).join('\n')}`));
  rmSync(work, { recursive: true, force: true });
}

const met = rows.filter((r) => r.ok).length;
console.log(`(${((Date.now() - t0) / 1000).toFixed(0)} s)`);
console.log(`${met} goals met, ${rows.length - met} short`);
process.exit(met === rows.length && failures === 0 ? 0 : 1);
