// A Wine prefix of its own for the always-on paths, copied from the
// template, with a wineserver and service manager of its own (the shared
// prefix's service manager may still hold an "OrloRemote" from the Win32
// tests).
//
// Services get the system environment, not ours, and Wine's service manager
// builds that environment once, when it starts its first service (at boot):
// ORLO_RTC_LOOPBACK=1, so that a service's helper gathers on loopback in this
// namespace, goes into the copied prefix's registry file before its first
// boot. Wine builds that environment with ProgramData set to C:\users\Public
// (its profile list's "Public", not its "ProgramData"), so whatever enrols
// the computer runs with the same ProgramData and saves its enrolment where
// the service reads it.

import { execFile, spawn } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { track } from './processes.mjs';
import { expect } from '../driver_common.mjs';

const run = promisify(execFile);
export const SERVICE = 'OrloRemote';
export const SERVICE_PROGRAM_DATA = 'C:\\users\\Public';
const SYSTEM_ENVIRONMENT = 'HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment';

// Adds the value to the system environment key of a prefix whose
// wineserver is not running (it rewrites system.reg when it stops).
function giveServicesLoopback(prefix) {
  const file = path.join(prefix, 'system.reg');
  const header = '[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment]';
  const lines = readFileSync(file, 'utf8').split('\n');
  const at = lines.findIndex((line) => line.startsWith(header));
  expect(at >= 0, `${header} fehlt in system.reg`);
  lines.splice(at + 1, 0, '"ORLO_RTC_LOOPBACK"="1"');
  writeFileSync(file, lines.join('\n'));
}

// Copies and boots the prefix in `work/<name>`; gives `wine(args)` (a
// command to its end), `started(label, args)` (a tracked background
// program), `winPath(p)` and `close()`, which stops the service, ends the
// programs and the wineserver, keeps the service's and helper's logs in
// `work` and removes the prefix.
export async function servicePrefix({ opts, agentEnv, work, name }) {
  const wineRun = path.join(path.resolve(opts.root), 'scripts/wine-run');
  const prefix = path.join(work, name);
  await run('cp', ['-a', opts['wine-template'], prefix], { timeout: 120000 });
  const env = { ...agentEnv, WINEPREFIX: prefix };
  const procs = [];
  const box = {
    prefix,
    env,
    wine: (args, limitMs = 60000) => run(wineRun, args, { env, timeout: limitMs }),
    started: (label, args) => {
      const child = spawn(wineRun, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
      const proc = track(label, child, [child.stdout, child.stderr]);
      procs.push(proc);
      return proc;
    },
    winPath: (p) => `Z:${path.resolve(p).replaceAll('/', '\\')}`,
    async boot() {
      giveServicesLoopback(prefix);
      // The wineserver's first program starts its desktop and service
      // manager, which would inherit its standard output: boot it without
      // our pipes.
      await new Promise((resolve) => spawn(wineRun, ['wineboot'], { env, stdio: 'ignore' }).on('exit', resolve));
      const { stdout } = await box.wine(['reg', 'query', SYSTEM_ENVIRONMENT, '/v', 'ORLO_RTC_LOOPBACK']);
      expect(/ORLO_RTC_LOOPBACK\s+REG_SZ\s+1/.test(stdout), `reg query: ${stdout}`);
    },
    // Interactive only for Wine: it starts other services in a hidden
    // window station, and a process they start on "winsta0\\default" has
    // only its first thread there (Windows puts every thread on the desktop
    // it was started on), so the helper's capture and banner threads would
    // have no screen.
    interactive: ['type=', 'own', 'type=', 'interact'],
    async close() {
      await box.wine(['sc', 'stop', SERVICE], 30000).catch(() => {});
      for (const p of procs) p.child.kill('SIGKILL');
      const wineserver = process.env.WINESERVER || '/usr/lib/wine/wineserver';
      await run(wineserver, ['-k'], { env, timeout: 20000 }).catch(() => {});
      const logs = path.join(prefix, 'drive_c/users/Public/OrloRemote/logs');
      for (const log of ['service.log', 'helper.log', 'install.log']) {
        if (existsSync(path.join(logs, log))) copyFileSync(path.join(logs, log), path.join(work, `${name}-${log}`));
      }
      if (existsSync(prefix)) rmSync(prefix, { recursive: true, force: true });
    },
  };
  return box;
}
