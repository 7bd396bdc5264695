// The processes of the console's end-to-end test: the real orlo-server, the
// native agent in quick mode on a pseudo-terminal (so the customer's consent
// can be typed), and console_agent, the agent's Client with reports on
// standard output. Every wait is bounded.

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { once } from 'node:events';
import readline from 'node:readline';

// Waits until `lines` (an array that grows) holds a line matching `re`,
// looking from index `from`; gives the match.
function waitLine(proc, re, limitMs, from = 0) {
  return new Promise((resolve, reject) => {
    const look = () => {
      for (let i = from; i < proc.lines.length; i++) {
        const m = re.exec(proc.lines[i]);
        if (m) return m;
      }
      return null;
    };
    const found = look();
    if (found) return resolve(found);
    const timer = setTimeout(() => {
      proc.emitter.off('line', onLine);
      reject(new Error(`Zeitüberschreitung: ${re} von ${proc.name}`));
    }, limitMs);
    const onLine = () => {
      const m = look();
      if (!m) return;
      clearTimeout(timer);
      proc.emitter.off('line', onLine);
      resolve(m);
    };
    proc.emitter.on('line', onLine);
  });
}

// A child's output lines as they arrive, with waitLine(re, limitMs, from).
export function track(name, child, streams) {
  const proc = { name, child, lines: [], emitter: child, exited: once(child, 'exit') };
  for (const s of streams) {
    readline.createInterface({ input: s }).on('line', (raw) => {
      const line = raw.replace(/\r/g, '');
      proc.lines.push(line);
      child.emit('line', line);
    });
  }
  proc.waitLine = (re, limitMs = 20000, from = 0) => waitLine(proc, re, limitMs, from);
  return proc;
}

// Ends a child: `gentle()` first, SIGKILL after `limitMs`; gives the exit
// code or the signal's name.
async function finish(proc, gentle, limitMs) {
  if (proc.child.exitCode !== null || proc.child.signalCode !== null) return proc.child.exitCode ?? proc.child.signalCode;
  gentle();
  const timer = setTimeout(() => proc.child.kill('SIGKILL'), limitMs);
  const [code, signal] = await proc.exited;
  clearTimeout(timer);
  return signal ?? code;
}

// orlo-server on a loopback port the system picks, with a fresh data folder
// and a technician made with a one-time password.
export async function startServer(bin, { data, tech, args = [] }) {
  const child = spawn(bin, ['--listen', '127.0.0.1:0', '--data', data, '--init-admin', tech, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const proc = track('orlo-server', child, [child.stdout, child.stderr]);
  // Not a terminal: the one-time password is in a file of the data folder.
  const [, file] = await proc.waitLine(/Einmal-Passwort in (\S+)/);
  const password = readFileSync(file, 'utf8').trim();
  const [, port] = await proc.waitLine(/lauscht auf http:\/\/127\.0\.0\.1:(\d+)/);
  proc.password = password;
  proc.base = `http://127.0.0.1:${port}`;
  proc.stop = () => finish(proc, () => child.kill('SIGTERM'), 15000);
  return proc;
}

// The native agent in quick mode. `script` gives it a terminal, so it asks
// for consent there; `type(text)` types into that terminal.
export function startNativeAgent(bin, base, env) {
  const command = `exec '${bin.replaceAll("'", "'\\''")}' --server '${base}'`;
  const child = spawn('script', ['-qfec', command, '/dev/null'], { stdio: ['pipe', 'pipe', 'pipe'], env });
  const proc = track('orlosupport', child, [child.stdout, child.stderr]);
  proc.type = (text) => child.stdin.write(text);
  // The code as the terminal shows it, from line `from` on.
  proc.code = async (from = 0, limitMs = 30000) => {
    const [, code] = await proc.waitLine(/Ihr Support-Code: (\d{3} \d{3} \d{3})/, limitMs, from);
    return code.replaceAll(' ', '');
  };
  // Ctrl+C on the terminal, as the customer would end it.
  proc.stop = () => finish(proc, () => child.stdin.write('\x03'), 20000);
  return proc;
}

// The native agent as an enrolled device (`--device --token T`), without a
// terminal: device sessions ask nobody. Its log goes to standard error;
// SIGINT ends it as Ctrl+C would. `pid` is the agent's own process.
export function startNativeDevice(bin, base, token, env) {
  const child = spawn(bin, ['--device', '--token', token, '--server', base], { stdio: ['ignore', 'pipe', 'pipe'], env });
  const proc = track('orlosupport (Gerät)', child, [child.stdout, child.stderr]);
  proc.pid = child.pid;
  proc.stop = () => finish(proc, () => child.kill('SIGINT'), 20000);
  return proc;
}

// console_agent with its events (objects with "ev") and commands.
export function startHelperAgent(bin, args, env, name = 'console_agent') {
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
  const proc = track(name, child, [child.stdout, child.stderr]);
  proc.events = () =>
    proc.lines.flatMap((l) => {
      if (!l.startsWith('{')) return [];
      try {
        return [JSON.parse(l)];
      } catch {
        return [];
      }
    });
  // The first event after index `from` for which `pred` holds.
  proc.event = async (pred, what, limitMs = 20000, from = 0) => {
    const end = Date.now() + limitMs;
    for (;;) {
      const hit = proc.events().slice(from).find(pred);
      if (hit) return hit;
      if (Date.now() > end) throw new Error(`Zeitüberschreitung: ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  proc.mark = () => proc.events().length;
  proc.command = (line) => child.stdin.write(line + '\n');
  proc.stop = () => finish(proc, () => child.stdin.end(), 20000);
  return proc;
}
