// An X screen of a driver's own: Xvfb on the next free display number (it
// reports the number on a descriptor once it takes clients), reachable only
// through its local socket, in the driver's network namespace.

import { spawn } from 'node:child_process';
import { once } from 'node:events';

// Gives {display (":N"), stop()} once the server takes clients.
export async function startXvfb(width, height, limitMs = 20000) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const exited = once(child, 'exit');
  // Also when the driver ends on a path that never reaches stop().
  process.on('exit', () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  });
  const errors = [];
  child.stderr.on('data', (d) => errors.push(String(d)));
  const number = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb meldet keine Anzeige')), limitMs);
    child.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(out.trim());
      }
    });
    child.on('error', (err) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb startet nicht: ${err.message}`));
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb endete mit ${code}: ${errors.join('').trim().split('\n').at(-1) ?? ''}`));
    });
  });
  return {
    display: `:${number}`,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    },
  };
}
