// The always-on path with OrloSupport.exe under Wine: a token made in the
// console enrols the computer through the device test (--device --token),
// then the service "OrloRemote" (created with sc, demand start) runs its
// session helper, which is the enrolled device in the console. The
// technician connects without a code; the customer's banner names them, is
// minimised after a few seconds and its "Trennen" ends the session.
//
// The service runs in a Wine prefix of its own (console/service_prefix.mjs).

import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { makeToken } from './device_checks.mjs';
import { SERVICE, SERVICE_PROGRAM_DATA, servicePrefix } from './service_prefix.mjs';
import { expect } from '../driver_common.mjs';

const run = promisify(execFile);

export async function servicePath({ check, ui, server, opts, agentEnv, work, tech }) {
  const { page } = ui;
  const box = await servicePrefix({ opts, agentEnv, work, name: 'prefix' });
  const { wine, started } = box;
  const exe = box.winPath(opts.agent);
  const rows = () => page.locator('tr[data-device]');
  let deviceId = '';
  const row = () => page.locator(`tr[data-device="${deviceId}"]`);

  try {
    await check('the test prefix gives services ORLO_RTC_LOOPBACK=1', () => box.boot());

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
      await wine(['sc', 'create', SERVICE, 'binPath=', `"${exe}" --service`, 'start=', 'demand', ...box.interactive]);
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
    await box.close();
  }
}
