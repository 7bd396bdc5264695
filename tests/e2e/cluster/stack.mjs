// The processes of the cluster test: PostgreSQL and Redis of the run's own,
// orlo-server nodes on them, and HAProxy in front with deploy/haproxy.cfg.
// Every wait is bounded; everything listens on loopback only.

import { execFileSync, spawn } from 'node:child_process';
import { chownSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import os from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { track } from '../console/processes.mjs';

// A loopback port free a moment ago (the namespace is the run's own).
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Ends a child with `signal`, SIGKILL after `limitMs`; gives the exit code
// or the signal's name.
async function finish(proc, signal, limitMs) {
  if (proc.child.exitCode !== null || proc.child.signalCode !== null) return proc.child.exitCode ?? proc.child.signalCode;
  proc.child.kill(signal);
  const timer = setTimeout(() => proc.child.kill('SIGKILL'), limitMs);
  const [code, sig] = await proc.exited;
  clearTimeout(timer);
  return sig ?? code;
}

// PostgreSQL refuses to run as root: as root the cluster runs as postgres.
function asPostgres(argv) {
  return process.getuid?.() === 0 ? ['runuser', '-u', 'postgres', '--', ...argv] : argv;
}

function postgresBin() {
  const root = '/usr/lib/postgresql';
  const versions = existsSync(root) ? execFileSync('ls', [root]).toString().split(/\s+/).filter(Boolean) : [];
  const v = versions.sort((a, b) => Number(b) - Number(a)).find((x) => existsSync(path.join(root, x, 'bin', 'postgres')));
  if (!v) throw new Error('PostgreSQL ist nicht installiert');
  return path.join(root, v, 'bin');
}

// A fresh PostgreSQL on a Unix socket in a folder of its own (which the
// postgres user must reach); gives its libpq address.
export async function startPostgres() {
  const bin = postgresBin();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'orlo-cluster-pg-'));
  if (process.getuid?.() === 0) {
    const uid = Number(execFileSync('id', ['-u', 'postgres']).toString());
    const gid = Number(execFileSync('id', ['-g', 'postgres']).toString());
    chownSync(dir, uid, gid);
  }
  const data = path.join(dir, 'data');
  const [cmd, ...args] = asPostgres([path.join(bin, 'initdb'), '-D', data, '-U', 'orlo', '-A', 'trust', '--no-sync', '-E', 'UTF8', '--locale=C']);
  execFileSync(cmd, args, { stdio: 'ignore', timeout: 60000 });
  const argv = asPostgres([path.join(bin, 'postgres'), '-D', data, '-k', dir, '-c', 'listen_addresses=', '-F']);
  const proc = track('postgres', spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] }), []);
  proc.child.stdout.resume();
  const log = [];
  proc.child.stderr.on('data', (d) => log.push(String(d)));
  const socket = path.join(dir, '.s.PGSQL.5432');
  for (let i = 0; i < 300 && !existsSync(socket); i++) await new Promise((r) => setTimeout(r, 50));
  if (!existsSync(socket)) throw new Error(`PostgreSQL startet nicht: ${log.join('').slice(-500)}`);
  // Fast shutdown: open sessions are ended, the data is not needed after.
  proc.stop = async () => {
    const code = await finish(proc, 'SIGINT', 15000);
    rmSync(dir, { recursive: true, force: true });
    return code;
  };
  proc.url = `postgres://orlo@/postgres?host=${dir}`;
  return proc;
}

export async function startRedis(dir) {
  const port = await freePort();
  const child = spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--dir', dir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const proc = track('redis-server', child, [child.stdout, child.stderr]);
  await proc.waitLine(/Ready to accept connections/, 15000);
  proc.url = `redis://127.0.0.1:${port}`;
  proc.stop = () => finish(proc, 'SIGTERM', 10000);
  return proc;
}

// The secret the nodes of this run seal their messages with.
const nodeSecret = randomBytes(32).toString('base64');

// An orlo-server node on a loopback port of its own, started with
// --init-admin like its siblings: one of them makes the technician.
export async function startNode(bin, { id, data, db, redis, tech }) {
  const secretFile = `${data}.node-secret`;
  writeFileSync(secretFile, `${nodeSecret}\n`, { mode: 0o600 });
  const child = spawn(
    bin,
    ['--listen', '127.0.0.1:0', '--data', data, '--db', db, '--redis', redis, '--node-id', id, '--init-admin', tech,
      '--trusted-proxies', '127.0.0.1', '--node-secret-file', secretFile],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  const proc = track(`orlo-server ${id}`, child, [child.stdout, child.stderr]);
  const [, port] = await proc.waitLine(/lauscht auf http:\/\/127\.0\.0\.1:(\d+)/, 30000);
  proc.id = id;
  proc.port = Number(port);
  proc.base = `http://127.0.0.1:${port}`;
  proc.passwordFile = path.join(data, 'init-admin-password.txt');
  proc.stop = () => finish(proc, 'SIGTERM', 15000);
  proc.kill = () => finish(proc, 'SIGKILL', 5000);
  return proc;
}

// The one-time password, from whichever node made the technician.
export function adminPassword(nodes) {
  const made = nodes.filter((n) => existsSync(n.passwordFile));
  if (made.length !== 1) throw new Error(`${made.length} Knoten mit Einmal-Passwort`);
  return readFileSync(made[0].passwordFile, 'utf8').trim();
}

function haproxyEnv(port, nodes) {
  return { ...process.env, ORLO_HAPROXY_BIND: `127.0.0.1:${port}`, ORLO_NODE1: `127.0.0.1:${nodes[0].port}`, ORLO_NODE2: `127.0.0.1:${nodes[1].port}` };
}

// `haproxy -c` on the configuration with these addresses; gives its output.
export function checkHaproxy(config, port, nodes) {
  return execFileSync('haproxy', ['-c', '-f', config], { env: haproxyEnv(port, nodes), timeout: 20000 }).toString();
}

export async function startHaproxy(config, port, nodes) {
  const child = spawn('haproxy', ['-db', '-f', config], { stdio: ['ignore', 'pipe', 'pipe'], env: haproxyEnv(port, nodes) });
  const proc = track('haproxy', child, [child.stdout, child.stderr]);
  proc.base = `http://127.0.0.1:${port}`;
  // Listening once a health check has found a node up.
  const end = Date.now() + 15000;
  for (;;) {
    try {
      const res = await fetch(`${proc.base}/healthz`);
      if (res.status === 200) break;
    } catch {
      // not yet
    }
    if (Date.now() > end || child.exitCode !== null) throw new Error(`HAProxy antwortet nicht: ${proc.lines.slice(-10).join(' | ')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  proc.stop = () => finish(proc, 'SIGTERM', 10000);
  return proc;
}
