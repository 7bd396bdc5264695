// The target window of a run on a real desktop: e2e_target_window.exe
// (target_window_windows.cpp) under scripts/wine-run, or natively
// e2e_target_window_x11 (target_window_x11.cpp) on the X server that `env`
// names. Its JSON event lines are collected, commands written to its
// standard input.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import readline from 'node:readline';

export function startTarget(root, exe, { wine = true, env = process.env, options = [] } = {}) {
  const [cmd, args] = wine ? [path.join(root, 'scripts/wine-run'), [exe, ...options]] : [exe, options];
  const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
  const target = {
    child,
    events: [],
    log: [],
    exited: once(child, 'exit'),

    // The first event since index `from` that `pred` accepts.
    async waitFor(pred, what, limitMs, from = 0) {
      const end = Date.now() + limitMs;
      for (;;) {
        const hit = target.events.slice(from).find(pred);
        if (hit) return hit;
        if (child.exitCode !== null) throw new Error(`Zielfenster endete mit ${child.exitCode} vor ${what}`);
        if (Date.now() > end) throw new Error(`Zeitüberschreitung: ${what} (Zielfenster: ${JSON.stringify(target.events.slice(-3))})`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },

    setColor(hex) {
      child.stdin.write(`color ${hex}\n`);
    },

    // The client area as the screen shows it: {x, y, w, h, bgrx (base64)}.
    async snap(limitMs = 10000) {
      const from = target.events.length;
      child.stdin.write('snap\n');
      const shot = await target.waitFor((e) => e.ev === 'snap', 'Bild des Zielfensters', limitMs, from);
      // The failure report prints events: the picture itself stays out.
      target.events[target.events.indexOf(shot)] = { ev: 'snap', x: shot.x, y: shot.y, w: shot.w, h: shot.h };
      return shot;
    },

    // The clipboard's text, read by the window's process.
    async clipboard(limitMs = 10000) {
      const from = target.events.length;
      child.stdin.write('clip\n');
      const got = await target.waitFor((e) => e.ev === 'clip' || e.ev === 'clip-error', 'Zwischenablage', limitMs, from);
      if (got.ev !== 'clip') throw new Error(`Zwischenablage: ${got.call} ${got.error}`);
      return got.text;
    },

    // Puts `text` (one line) on the clipboard as a program of the customer.
    async copy(text, limitMs = 10000) {
      const from = target.events.length;
      child.stdin.write(`copy ${text}\n`);
      const got = await target.waitFor((e) => e.ev === 'copied' || e.ev === 'clip-error', 'Kopieren', limitMs, from);
      if (got.ev !== 'copied' || got.text !== text) throw new Error(`Kopieren: ${JSON.stringify(got)}`);
    },

    // Closing its input closes the window; Wine gets a while before the kill.
    async stop(limitMs) {
      if (child.exitCode !== null || child.signalCode !== null) return child.exitCode ?? child.signalCode;
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
      const [code, signal] = await target.exited;
      clearTimeout(timer);
      return signal ?? code;
    },
  };
  readline.createInterface({ input: child.stdout }).on('line', (l) => {
    try {
      target.events.push(JSON.parse(l));
    } catch {
      target.log.push(l);
    }
  });
  readline.createInterface({ input: child.stderr }).on('line', (l) => target.log.push(l));
  return target;
}
