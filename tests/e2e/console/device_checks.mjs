// An enrolled device, played by console_agent: a token made in the console
// enrols it, it shows online, a session needs nobody's consent, a restart is
// confirmed and arrives, the audit log has it all, and a removed or unknown
// device is refused.

import { startHelperAgent } from './processes.mjs';
import { eventually, expect } from '../driver_common.mjs';

// A fresh installation token, made in the console's token tab.
export async function makeToken(ui) {
  const { page } = ui;
  await ui.tab('Installationstoken').click();
  const shown = page.locator('.token-created code.token');
  const current = async () => ((await shown.count()) ? (await shown.textContent()).trim() : '');
  // A token made earlier may still be shown until the new one arrives.
  const before = await current();
  await page.click('form.token-form button[type=submit]');
  const token = await eventually(async () => {
    const t = await current();
    return t && t !== before ? t : null;
  }, 'neues Token', 10000);
  expect(/^[A-Z2-7]{16}$/.test(token), `Token ${token}`);
  const link = await page.locator('.token-created a').textContent();
  expect(link.endsWith(`/download/OrloSupport-Setup-${token}.exe`), `Link ${link}`);
  // By default a token enrols one computer within a day, and says so.
  const limits = await page.locator('.token-created .token-limits').textContent();
  expect(limits.startsWith('Richtet einen Computer ein, bis '), `Grenzen „${limits}“`);
  return token;
}

export async function deviceChecks({ check, ui, server, opts, agentEnv, helpers }) {
  const { page } = ui;
  let token = '';
  await check('an installation token is made in the console', async () => {
    token = await makeToken(ui);
    await ui.shot('08-tokens');
  });

  const args = [`--server=${server.base}`, `--enroll=${token}`, '--hostname=BUERO-PC-7', '--consent=no'];
  const device = startHelperAgent(opts.helper, args, agentEnv, 'console_agent (Gerät)');
  helpers.push(device);
  let deviceId = '';
  const row = () => page.locator(`tr[data-device="${deviceId}"]`);
  await check('the enrolled device appears online in the device list', async () => {
    const enrolled = await device.event((e) => e.ev === 'enrolled' || e.ev === 'ended', 'Registrierung');
    expect(enrolled.device, `Registrierung abgelehnt: ${enrolled.error}`);
    deviceId = enrolled.device;
    await device.event((e) => e.ev === 'status' && e.text === 'Verbunden mit dem Fernwartungsserver.', 'Anmeldung');
    await ui.tab('Übersicht').click();
    await row().locator('.dot.online').waitFor({ timeout: 10000 });
    const name = await row().locator('strong').textContent();
    expect(name === 'BUERO-PC-7', `Name ${name}`);
    await ui.shot('09-devices');
  });

  let id = '';
  await check('a device session starts without asking anyone', async () => {
    id = await ui.newSession(() => row().locator('button', { hasText: 'Verbinden' }).click());
    const s = await ui.waitRunning(id);
    expect(s.hello?.quick === false, `hello ${JSON.stringify(s.hello)}`);
    expect(!device.events().some((e) => e.ev === 'consent'), 'der Kunde wurde gefragt');
  });

  await check('a restart is confirmed first and then reaches the device', async () => {
    await ui.button('Neu starten').click();
    await page.waitForSelector('dialog.modal', { timeout: 5000 });
    await ui.shot('10-reboot-confirm');
    const mark = device.mark();
    await page.click('dialog.modal button.danger');
    const r = await device.event((e) => e.ev === 'reboot', 'Neustart beim Gerät', 15000, mark);
    return `Kommentar „${r.comment}“`;
  });

  await check('the audit log lists sessions, the installation and the restart', async () => {
    await ui.tab('Protokoll').click();
    const kinds = await eventually(async () => {
      const cells = await page.locator('section.audit tbody td:first-child').allTextContents();
      const sessions = cells.filter((c) => c === 'Sitzung').length;
      return cells.includes('Neustart') && cells.includes('Installation') && sessions >= 2 ? cells : null;
    }, 'Einträge im Protokoll', 10000);
    // The device's own name stands apart from the target the server vouches for.
    const install = page.locator('section.audit tbody tr', { hasText: 'Installation' }).first();
    const reported = await install.locator('.reported-name').textContent();
    expect(/^Name laut Gerät: „.+“$/.test(reported), `Ziel „${await install.locator('td').nth(2).textContent()}“`);
    await ui.shot('11-audit');
    return `${kinds.length} Einträge; ${reported}`;
  });

  await check('a removed device is told it is unknown', async () => {
    await ui.tab('Übersicht').click();
    await row().locator('button', { hasText: 'Entfernen' }).click();
    await page.click('dialog.modal button.danger');
    const end = await device.event((e) => e.ev === 'ended', 'Ende des Geräts', 15000);
    expect(end.error === 'Gerät auf dem Server unbekannt', `Fehler „${end.error}“`);
    await row().waitFor({ state: 'detached', timeout: 10000 });
    expect((await ui.sessionOf(id)).state === 'ended', 'Sitzung läuft noch');
  });

  await check('an unknown device is refused', async () => {
    const args = [`--server=${server.base}`, '--device=0123456789abcdef', '--secret=geraten'];
    const stranger = startHelperAgent(opts.helper, args, agentEnv, 'console_agent (unbekannt)');
    helpers.push(stranger);
    const end = await stranger.event((e) => e.ev === 'ended', 'Ende', 15000);
    expect(end.error === 'Gerät auf dem Server unbekannt', `Fehler „${end.error}“`);
  });
}
