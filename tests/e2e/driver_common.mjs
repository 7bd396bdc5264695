// What the Chromium end-to-end drivers (session.e2e.mjs, files.e2e.mjs)
// share: their options, the check log with its JUnit report, session_host
// and headless Chromium. The console driver (console_server.e2e.mjs) uses
// the checks part: expect, eventually and CheckLog.
//
// Both need a network namespace that holds only lo and ORLO_RTC_LOOPBACK=1
// (scripts/lib/run-tests.sh provides both), so the agent gathers on
// loopback. Chromium offers loopback host candidates only with loopback
// allowed, mDNS hiding off and media permission granted (see launchPage).

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

// --name=value and --flag arguments; --host and --root are required.
// Common ones: --wine, --label (default native or win64) and --junit
// (default $ORLO_E2E_REPORT_DIR/<report>-<label>.xml).
export function parseOptions(usage, report) {
  const opts = Object.fromEntries(
    process.argv.slice(2).map((a) => {
      const m = /^--([^=]+)(?:=(.*))?$/.exec(a);
      if (!m) throw new Error(`unbekanntes Argument ${a}`);
      return [m[1], m[2] ?? true];
    }),
  );
  if (!opts.host || !opts.root) {
    console.error(`Aufruf: ${usage}`);
    process.exit(2);
  }
  opts.wine = Boolean(opts.wine);
  opts.root = path.resolve(opts.root);
  opts.label ||= opts.wine ? 'win64' : 'native';
  opts.junit ||= process.env.ORLO_E2E_REPORT_DIR && path.join(process.env.ORLO_E2E_REPORT_DIR, `${report}-${opts.label}.xml`);
  // Wine's sockets are slow, and its first process start takes seconds.
  opts.slow = opts.wine ? 4 : 1;
  return opts;
}

export function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// Deep equality of JSON values, whatever the order of object keys.
export function same(a, b) {
  const canon = (v) =>
    Array.isArray(v)
      ? v.map(canon)
      : v && typeof v === 'object'
        ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])]))
        : v;
  return JSON.stringify(canon(a)) === JSON.stringify(canon(b));
}

// Polls `fn` every 50 ms until it gives a truthy value, for at most
// `limitMs` times the run's slowness.
export function eventuallyFor(slow) {
  return async (fn, what, limitMs) => {
    const end = Date.now() + limitMs * slow;
    for (;;) {
      const last = await fn();
      if (last) return last;
      if (Date.now() > end) throw new Error(`Zeitüberschreitung: ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
}

// For drivers whose limits already allow for Wine.
export const eventually = eventuallyFor(1);

// The checks of one run: each printed as one line as it ends, reported
// together as JUnit.
export class CheckLog {
  constructor(suite) {
    this.suite = suite; // the JUnit suite's name
    this.results = [];
    this.notes = []; // measurements, printed at the end and kept in the report
    this.stopRest = null; // why the remaining checks cannot run
    this.check = this.check.bind(this);
  }

  // Runs `fn` as the check `name` (skipped while stopRest is set); its
  // text, if any, is the check's note. Gives whether it passed.
  async check(name, fn) {
    const start = Date.now();
    const r = { name, ok: false, skipped: false, message: '', seconds: 0 };
    if (this.stopRest) {
      r.skipped = true;
      r.message = this.stopRest;
    } else {
      try {
        r.message = (await fn()) || '';
        r.ok = true;
      } catch (err) {
        r.message = err?.message || String(err);
      }
    }
    r.seconds = (Date.now() - start) / 1000;
    this.results.push(r);
    const status = r.skipped ? 'SKIP' : r.ok ? 'ok  ' : 'FAIL';
    console.log(`${status} ${name} (${Math.round(r.seconds * 1000)} ms)${r.message ? ': ' + r.message : ''}`);
    return r.ok;
  }

  // The run itself failed (a time limit, an exception outside any check).
  failRun(message) {
    this.results.push({ name: 'run', ok: false, skipped: false, message, seconds: 0 });
    console.log(`FAIL run: ${message}`);
  }

  failed() {
    return this.results.filter((r) => !r.ok && !r.skipped);
  }

  // The notes, then the last line of the run: "<title>: N passed, N failed[,
  // N skipped] in S s".
  summary(title, startedAt) {
    for (const n of this.notes) console.log(n);
    const passed = this.results.filter((r) => r.ok).length;
    const skipped = this.results.filter((r) => r.skipped).length;
    const seconds = ((Date.now() - startedAt) / 1000).toFixed(1);
    console.log(`${title}: ${passed} passed, ${this.failed().length} failed${skipped ? `, ${skipped} skipped` : ''} in ${seconds} s`);
  }

  writeJUnit(file) {
    const esc = (s) => String(s).replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);
    const skips = this.results.filter((r) => r.skipped).length;
    const time = this.results.reduce((t, r) => t + r.seconds, 0).toFixed(3);
    const counts = `tests="${this.results.length}" failures="${this.failed().length}" errors="0" skipped="${skips}" time="${time}"`;
    const cases = this.results.map((r) => {
      const body = r.skipped ? `<skipped message="${esc(r.message)}"/>` : r.ok ? '' : `<failure message="${esc(r.message)}"/>`;
      return `    <testcase classname="${this.suite}" name="${esc(r.name)}" time="${r.seconds.toFixed(3)}">${body}</testcase>`;
    });
    const out = this.notes.length ? `\n    <system-out>${esc(this.notes.join('\n'))}</system-out>` : '';
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(
      file,
      `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites ${counts}>\n  <testsuite name="${this.suite}" ${counts}>\n${cases.join('\n')}${out}\n  </testsuite>\n</testsuites>\n`,
    );
  }
}

// A path of this machine as the agent names it: under Wine, Z: is the root.
export const agentPathFor = (wine) => (p) => (wine ? `Z:${p.replaceAll('/', '\\')}` : p);

// Starts session_host: natively on the synthetic desktop (opts.hostArgs
// adds options such as --screen), or with opts.x11 on the X server that
// `env` names; with --wine the Windows build through
// scripts/wine-run on the real (Wine) desktop. Gives {child, log (its
// standard error lines), exited, port (a promise)}.
export function startHost(opts, env = process.env) {
  const cmd = opts.wine
    ? [path.join(opts.root, 'scripts/wine-run'), opts.host, `--root=${agentPathFor(true)(opts.root)}`, '--desktop=real']
    : [opts.host, `--root=${opts.root}`, opts.x11 ? '--desktop=real' : '--desktop=synthetic', ...(opts.hostArgs ?? [])];
  const child = spawn(cmd[0], cmd.slice(1), { stdio: ['pipe', 'pipe', 'pipe'], env });
  const host = { child, log: [], exited: once(child, 'exit') };
  readline.createInterface({ input: child.stderr }).on('line', (l) => host.log.push(l));
  host.port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('session_host meldet keinen Port')), 60000 * opts.slow);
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
// Gives its exit code, or the signal that ended it.
export async function stopHost(host, slow) {
  if (host.child.exitCode !== null) return host.child.exitCode;
  host.child.stdin.end();
  const timer = setTimeout(() => host.child.kill('SIGKILL'), 30000 * slow);
  const [code, signal] = await host.exited;
  clearTimeout(timer);
  return signal ? signal : code;
}

// The page's test requests to the host through window[handle].request;
// an "error" answer throws.
export function hostRequests(ev, handle, limitMs) {
  return async (obj) => {
    const answer = await ev(([h, o, ms]) => window[h].request(o, ms), [handle, obj, limitMs]);
    expect(answer.type === obj.type, `${obj.type}: ${answer.error}`);
    return answer;
  };
}

// Headless Chromium that offers loopback host candidates in a namespace
// that holds only lo. Its pages also need media permission (see launchPage).
export function launchChromium() {
  return chromium.launch({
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
}

// Headless Chromium with one page whose errors and warnings land in
// `pageLog`; `ev` evaluates a function with one argument in the page.
export async function launchPage() {
  const browser = await launchChromium();
  // Without media permission Chromium gathers on the default route only, and
  // the namespace has none: the permission lets it list the interfaces.
  const context = await browser.newContext({ permissions: ['microphone', 'camera'] });
  const page = await context.newPage();
  const pageLog = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') pageLog.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => pageLog.push(`pageerror: ${e.message}`));
  const ev = (fn, arg) => page.evaluate(fn, arg);
  return { browser, page, pageLog, ev };
}
