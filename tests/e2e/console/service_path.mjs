// The always-on path with OrloSupport.exe under Wine: a token made in the
// console enrols the computer through the device test (--device --token),
// then the service "OrloRemote" (created with sc, demand start) runs its
// session helper, which is the enrolled device in the console. The
// technician connects without a code; the customer's banner names them, is
// minimised after a few seconds and its "Trennen" ends the session.
//
// The service runs in a Wine prefix of its own (copied from the template),
// with a wineserver and service manager of its own: the shared prefix's
// service manager may still hold an "OrloRemote" from the Win32 tests.
// Services get the system environment, not ours, and Wine's service manager
// builds that environment once, when it starts its first service (at boot).
// ORLO_RTC_LOOPBACK=1, so that the helper gathers on loopback in this
// namespace, goes into the copied prefix's registry file before its first
// boot. Wine builds that environment with ProgramData set to
// C:\users\Public (its profile list's "Public", not its "ProgramData"), so
// the device test runs with the same ProgramData and saves its enrolment
// where the service reads it.

import { execFile, spawn } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { makeToken } from './device_checks.mjs';
import { track } from './processes.mjs';
import { eventually, expect } from '../driver_common.mjs';

const run = promisify(execFile);
const SERVICE = 'OrloRemote';
const SERVICE_PROGRAM_DATA = 'C:\\users\\Public';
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

export async function servicePath({ check, ui, server, opts, agentEnv, work, tech }) {
  const { page } = ui;
  const exe = `Z:${path.resolve(opts.agent).replaceAll('/', '\\')}`;
  const root = path.resolve(opts.root);
  const wineRun = path.join(root, 'scripts/wine-run');
  const prefix = path.join(work, 'prefix');
  await run('cp', ['-a', opts['wine-template'], prefix], { timeout: 120000 });
  const env = { ...agentEnv, WINEPREFIX: prefix };
  const wine = (args, limitMs = 60000) => run(wineRun, args, { env, timeout: limitMs });
  const procs = [];
  const started = (name, args) => {
    const child = spawn(wineRun, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const proc = track(name, child, [child.stdout, child.stderr]);
    procs.push(proc);
    return proc;
  };
  const rows = () => page.locator('tr[data-device]');
  let deviceId = '';
  const row = () => page.locator(`tr[data-device="${deviceId}"]`);

  try {
    await check('the test prefix gives services ORLO_RTC_LOOPBACK=1', async () => {
      giveServicesLoopback(prefix);
      // The wineserver's first program starts its desktop and service
      // manager, which would inherit its standard output: boot it without
      // our pipes.
      await new Promise((resolve) => spawn(wineRun, ['wineboot'], { env, stdio: 'ignore' }).on('exit', resolve));
      const { stdout } = await wine(['reg', 'query', SYSTEM_ENVIRONMENT]);
      expect(/ORLO_RTC_LOOPBACK\s+REG_SZ\s+1/.test(stdout), `reg query: ${stdout}`);
    });

    let token = '';
    await check('an installation token is made in the console', async () => {
      token = await makeToken(ui);
    });

    await check('the device test enrols the computer with the token and shows it online', async () => {
      const device = started('OrloSupport.exe --device', [
        'cmd', '/c', 'set', `ProgramData=${SERVICE_PROGRAM_DATA}&&`, exe, '--device', '--token', token, '--server', server.base,
      ]);
      await ui.tab('Übersicht').click();
      await rows().first().locator('.dot.online').waitFor({ timeout: 90000 });
      deviceId = await rows().first().getAttribute('data-device');
      expect((await rows().count()) === 1, `${await rows().count()} Geräte`);
      // cmd's child outlives cmd: ended by name, the only one running.
      await wine(['taskkill', '/f', '/im', 'OrloSupport.exe']);
      await Promise.race([device.exited, new Promise((r) => setTimeout(r, 20000))]);
      await row().locator('.dot.online').waitFor({ state: 'detached', timeout: 30000 });
      await ui.shot('service-01-enrolled');
      return `Gerät ${deviceId}`;
    });

    await check('the service, created with sc and started, brings the device online through its helper', async () => {
      // Interactive only for Wine: it starts other services in a hidden
      // window station, and a process they start on "winsta0\\default" has
      // only its first thread there (Windows puts every thread on the
      // desktop it was started on), so the helper's capture and banner
      // threads would have no screen.
      await wine(['sc', 'create', SERVICE, 'binPath=', `"${exe}" --service`, 'start=', 'demand', 'type=', 'own', 'type=', 'interact']);
      await wine(['sc', 'start', SERVICE]);
      await row().locator('.dot.online').waitFor({ timeout: 90000 });
    });

    // Watching from before the session starts, so the banner is seen as
    // soon as it appears.
    const watcher = started('banner_window watch', [opts.banner, 'watch', '180']);
    const seen = (re, limitMs) => watcher.waitLine(re, limitMs);
    let shownAt = 0;

    let id = '';
    await check("the technician connects without a code and sees the computer's desktop", async () => {
      id = await ui.newSession(() => row().locator('button', { hasText: 'Verbinden' }).click());
      const s = await ui.waitRunning(id, 60000);
      expect(s.hello?.quick === false, `hello ${JSON.stringify(s.hello)}`);
      const colours = await ui.countColours();
      expect(colours > 3, `${colours} Farben: das Bild ist leer`);
      await ui.shot('service-02-session');
      return `${s.width}x${s.height}, ${s.hello.os}`;
    });

    await check(`the banner names the technician ("Techniker: ${tech}")`, async () => {
      const { input: line } = await seen(/^shown /, 60000);
      shownAt = Date.now();
      expect(new RegExp(`^shown Techniker: ${tech}\\|seit \\d\\d:\\d\\d Uhr$`).test(line), `Banner „${line}“`);
      if (ui.shots) {
        await run('import', ['-display', process.env.DISPLAY, '-window', 'root', path.join(ui.shots, 'service-03-banner.png')], {
          timeout: 20000,
        });
      }
      return line.slice('shown '.length);
    });

    await check('the banner is minimised a few seconds later', async () => {
      const { input: line } = await seen(/^minimised /, 30000);
      const after = Date.now() - shownAt;
      expect(line.includes(`Techniker: ${tech}`), `Banner „${line}“`);
      // Shown for its few seconds first, not minimised straight away.
      expect(after >= 2000, `schon nach ${after} ms minimiert`);
      return `${after} ms nach dem Erscheinen`;
    });

    await check('"Trennen" clicked in the banner ends the session in the console', async () => {
      const { stdout } = await wine([opts.banner, 'click']);
      expect(/^clicked Trennen\r?$/m.test(stdout), `banner_window: ${stdout}`);
      const s = await ui.waitEnded(id, 30000);
      await seen(/^gone$/, 30000);
      await ui.shot('service-04-ended');
      return `Ende: ${s.endReason}`;
    });
  } finally {
    await wine(['sc', 'stop', SERVICE], 30000).catch(() => {});
    for (const p of procs) p.child.kill('SIGKILL');
    const wineserver = process.env.WINESERVER || '/usr/lib/wine/wineserver';
    await run(wineserver, ['-k'], { env, timeout: 20000 }).catch(() => {});
    // The service's and the helper's logs stay next to the agents' for the
    // report of a failed run.
    const logs = path.join(prefix, 'drive_c/users/Public/OrloRemote/logs');
    for (const name of ['service.log', 'helper.log']) {
      if (existsSync(path.join(logs, name))) copyFileSync(path.join(logs, name), path.join(work, name));
    }
    if (existsSync(prefix)) rmSync(prefix, { recursive: true, force: true });
  }
}
