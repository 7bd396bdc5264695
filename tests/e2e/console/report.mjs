// Checks of an end-to-end run: each check is named, timed, printed as one
// line and collected for a JUnit report; once `stop(why)` is called the
// remaining checks are skipped with that reason.

import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export class Report {
  constructor(suite) {
    this.suite = suite;
    this.results = [];
    this.stopped = null;
  }

  async check(name, fn) {
    const start = Date.now();
    const r = { name, ok: false, skipped: false, message: '', seconds: 0 };
    if (this.stopped) {
      r.skipped = true;
      r.message = this.stopped;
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

  stop(why) {
    this.stopped = why;
  }

  resume() {
    this.stopped = null;
  }

  get failed() {
    return this.results.filter((r) => !r.ok && !r.skipped);
  }

  summary(seconds) {
    const passed = this.results.filter((r) => r.ok).length;
    const skipped = this.results.filter((r) => r.skipped).length;
    return `${this.suite}: ${passed} passed, ${this.failed.length} failed${skipped ? `, ${skipped} skipped` : ''} in ${seconds.toFixed(1)} s`;
  }

  writeJUnit(file) {
    const esc = (s) => String(s).replace(/[<>&"]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', '"': '&quot;' })[c]);
    const fails = this.failed.length;
    const skips = this.results.filter((r) => r.skipped).length;
    const time = this.results.reduce((t, r) => t + r.seconds, 0).toFixed(3);
    const counts = `tests="${this.results.length}" failures="${fails}" errors="0" skipped="${skips}" time="${time}"`;
    const cases = this.results.map((r) => {
      const body = r.skipped ? `<skipped message="${esc(r.message)}"/>` : r.ok ? '' : `<failure message="${esc(r.message)}"/>`;
      return `    <testcase classname="${this.suite}" name="${esc(r.name)}" time="${r.seconds.toFixed(3)}">${body}</testcase>`;
    });
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(
      file,
      `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites ${counts}>\n  <testsuite name="${this.suite}" ${counts}>\n${cases.join('\n')}\n  </testsuite>\n</testsuites>\n`,
    );
  }
}

export function expect(cond, what) {
  if (!cond) throw new Error(what);
}

// Polls `fn` until it gives something truthy; fails after `limitMs`.
export async function eventually(fn, what, limitMs = 15000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`Zeitüberschreitung: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
