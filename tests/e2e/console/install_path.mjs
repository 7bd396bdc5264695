// Installation as a technician and a customer do it, with OrloSupport.exe
// under Wine: the technician makes a token in the console and downloads
// "OrloSupport-Setup-<TOKEN>.exe" from its link; the customer runs it,
// answers the question with Yes and sees the success message; the device
// comes online through the installed service, the technician connects
// without a code and sees the screen; the uninstall entry's command removes
// it again and the device goes offline.

import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { makeToken } from './device_checks.mjs';
import { SERVICE, SERVICE_PROGRAM_DATA, servicePrefix } from './service_prefix.mjs';
import { eventually, expect } from '../driver_common.mjs';

const run = promisify(execFile);
const UNINSTALL_KEY = 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrloRemote';
const QUESTION = /^Fernwartung dauerhaft installieren\?\|\|/;
const INSTALLED = /^Die Fernwartung wurde erfolgreich installiert\./;

export async function installPath({ check, ui, server, opts, agentEnv, work }) {
  const { page } = ui;
  const box = await servicePrefix({ opts, agentEnv, work, name: 'install-prefix' });
  const { wine, started } = box;
  // The customer reads a box (a picture of it taken) and answers it.
  const answer = async (button, shot) => {
    // Under Wine the first box of the downloaded setup file took 90 to 175 s
    // to come up on this machine (the uninstall's boxes a second).
    const { stdout } = await wine([opts['message-box'], 'wait', '240'], 270000);
    if (ui.shots && shot) {
      await run('import', ['-display', process.env.DISPLAY, '-window', 'root', path.join(ui.shots, `${shot}.png`)], {
        timeout: 20000,
      });
    }
    await wine([opts['message-box'], 'answer', '5', button]);
    return stdout.trim();
  };
  const rows = () => page.locator('tr[data-device]');
  let deviceId = '';
  // The devices the console knew before the installation.
  let before = new Set();
  const row = () => page.locator(`tr[data-device="${deviceId}"]`);

  try {
    await check('a fresh prefix for the installation', () => box.boot());

    let setupFile = '';
    await check("the technician's installer link gives OrloSupport-Setup-<TOKEN>.exe", async () => {
      // The server hands out its release folder's program under the token's name.
      mkdirSync(path.join(work, 'data', 'release'), { recursive: true });
      copyFileSync(opts.agent, path.join(work, 'data', 'release', 'OrloSupport.exe'));
      const token = await makeToken(ui);
      const href = await page.locator('.token-created a').getAttribute('href');
      const res = await fetch(new URL(href, server.base));
      expect(res.status === 200, `Download: ${res.status}`);
      setupFile = path.join(work, `OrloSupport-Setup-${token}.exe`);
      writeFileSync(setupFile, Buffer.from(await res.arrayBuffer()));
      expect(statSync(setupFile).size === statSync(opts.agent).size, 'Download unvollständig');
      return path.basename(setupFile);
    });

    let setup = null;
    await check('the customer runs it and is asked first', async () => {
      await ui.tab('Übersicht').click();
      before = new Set(await rows().evaluateAll((trs) => trs.map((tr) => tr.dataset.device)));
      setup = started('OrloSupport-Setup', [
        'cmd', '/c', 'set', `ProgramData=${SERVICE_PROGRAM_DATA}&&`, 'set', `ORLO_SERVER=${server.base}&&`, box.winPath(setupFile),
      ]);
      const text = await answer('yes', 'install-01-question');
      expect(QUESTION.test(text), `Frage „${text}“`);
    });

    await check('after Yes the installation reports success', async () => {
      const text = await answer('ok', 'install-02-installed');
      expect(INSTALLED.test(text), `Meldung „${text}“`);
      await Promise.race([setup.exited, new Promise((r) => setTimeout(r, 20000))]);
    });

    await check('the installed service brings the device online in the console', async () => {
      // See service_prefix.mjs: Wine gives a non-interactive service's
      // helper no screen, and its sc cannot change a service's type, so the
      // installed service is made again as an interactive one.
      const { stdout } = await wine(['reg', 'query', `HKLM\\System\\CurrentControlSet\\Services\\${SERVICE}`, '/v', 'ImagePath']);
      const image = /ImagePath\s+REG_\w+\s+(.+)/.exec(stdout)?.[1]?.trim();
      expect(image?.endsWith(' --service'), `ImagePath: ${stdout}`);
      await wine(['sc', 'stop', SERVICE], 30000).catch(() => {});
      await wine(['sc', 'delete', SERVICE]);
      // Made again once the stopped service's process is gone.
      await eventually(
        () => wine(['sc', 'create', SERVICE, 'binPath=', image, 'start=', 'demand', ...box.interactive]).then(() => true, () => false),
        'sc create',
        30000,
      );
      await wine(['sc', 'start', SERVICE]);
      await ui.tab('Übersicht').click();
      const fresh = page.locator('tr[data-device]').filter({ has: page.locator('.dot.online') });
      await page.waitForFunction(
        (known) => [...document.querySelectorAll('tr[data-device]')].some((tr) => !known.includes(tr.dataset.device) && tr.querySelector('.dot.online')),
        [...before],
        { timeout: 90000 },
      );
      for (const tr of await fresh.all()) {
        const id = await tr.getAttribute('data-device');
        if (!before.has(id)) deviceId = id;
      }
      await ui.shot('install-03-online');
      return `Gerät ${deviceId}`;
    });

    await check('the technician connects without a code and sees its screen', async () => {
      const id = await ui.newSession(() => row().locator('button', { hasText: 'Verbinden' }).click());
      const s = await ui.waitRunning(id, 60000);
      expect(s.hello?.quick === false, `hello ${JSON.stringify(s.hello)}`);
      const colours = await ui.countColours();
      expect(colours > 3, `${colours} Farben: das Bild ist leer`);
      await ui.shot('install-04-session');
      await ui.session().locator('button', { hasText: 'Sitzung beenden' }).click();
      await ui.waitEnded(id, 30000);
    });

    await check("the uninstall entry's command removes it and the device goes offline", async () => {
      const { stdout } = await wine(['reg', 'query', UNINSTALL_KEY, '/v', 'UninstallString']);
      const command = /UninstallString\s+REG_SZ\s+(.+)/.exec(stdout)?.[1]?.trim();
      const [, program] = /^"([^"]+)" --uninstall$/.exec(command ?? '') ?? [];
      expect(program, `UninstallString: ${stdout}`);
      const uninstall = started('uninstall', ['cmd', '/c', 'set', `ProgramData=${SERVICE_PROGRAM_DATA}&&`, program, '--uninstall']);
      expect(/^Soll die Fernwartung/.test(await answer('yes')), 'Frage der Deinstallation');
      const done = await answer('ok');
      expect(done === 'Die Fernwartung wurde entfernt.', `Meldung „${done}“`);
      await Promise.race([uninstall.exited, new Promise((r) => setTimeout(r, 20000))]);
      await row().locator('.dot.online').waitFor({ state: 'detached', timeout: 30000 });
      const { stdout: left } = await wine(['sc', 'query', SERVICE]).catch((e) => ({ stdout: e.stdout ?? '' }));
      expect(!/RUNNING/.test(left), `Dienst: ${left}`);
    });
  } finally {
    await box.close();
  }
}
