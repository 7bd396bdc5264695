// A second quick session, with console_agent as the customer: what the
// technician does arrives where it was aimed (mouse, wheel, keys, files, the
// shared screen), and what the customer does arrives in the console (copied
// text and files, closing the viewer, ending the session).

import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startHelperAgent } from './processes.mjs';
import { eventually, expect } from '../driver_common.mjs';

export async function customerChecks({ check, ui, server, opts, agentEnv, work, helpers, tech }) {
  const customer = startHelperAgent(opts.helper, [`--server=${server.base}`, '--hostname=KUNDE-PC'], agentEnv, 'console_agent (Kunde)');
  helpers.push(customer);
  // Asks console_agent for a report until `ok` holds for it.
  const ask = (command, ev, ok, what) =>
    eventually(async () => {
      const mark = customer.mark();
      customer.command(command);
      const r = await customer.event((e) => e.ev === ev, what, 5000, mark);
      return ok(r) ? r : null;
    }, what, 15000);

  let id = '';
  await check('a second session opens in its own tab', async () => {
    const { code } = await customer.event((e) => e.ev === 'code', 'Code des Kunden');
    id = await ui.connectByCode(code);
    await customer.event((e) => e.ev === 'consent' && e.tech === tech, 'Zustimmung');
    await ui.waitRunning(id);
    const tabs = await ui.page.locator('.tab.session-tab').count();
    expect(tabs === 2, `${tabs} Sitzungs-Tabs`);
  });

  await check("mouse, wheel and keys reach the customer's desktop where they were aimed", async () => {
    const { mouse, keyboard } = ui.page;
    const p = await ui.screenPoint(640, 360);
    await mouse.move(p.x, p.y);
    await mouse.down();
    await mouse.up();
    const q = await ui.screenPoint(100, 50);
    await mouse.click(q.x, q.y, { button: 'right' });
    await mouse.wheel(0, 100);
    await ui.session().locator('canvas.screen').focus();
    await keyboard.press('a');
    await keyboard.press('Shift+Enter');
    // The keys are the last to arrive.
    const { inputs } = await ask('inputs', 'inputs', (r) => r.inputs.some((i) => i.t === 'ku' && i.c === 'ShiftLeft'), 'Tasten beim Kunden');
    const near = (i, x, y) => Math.abs(i.x - x) <= 1 && Math.abs(i.y - y) <= 1;
    const clicks = JSON.stringify(inputs.filter((i) => i.t !== 'mm'));
    expect(inputs.some((i) => i.t === 'md' && i.b === 0 && near(i, 640, 360)), `Linksklick fehlt: ${clicks}`);
    expect(inputs.some((i) => i.t === 'mu' && i.b === 0 && near(i, 640, 360)), `Loslassen fehlt: ${clicks}`);
    expect(inputs.some((i) => i.t === 'md' && i.b === 2 && near(i, 100, 50)), `Rechtsklick fehlt: ${clicks}`);
    expect(inputs.some((i) => i.t === 'wh' && i.dy === 120 && i.dx === 0), `Rad fehlt: ${clicks}`);
    const keys = inputs.filter((i) => i.t === 'kd' || i.t === 'ku').map((i) => `${i.t}:${i.c}`);
    const want = ['kd:KeyA', 'ku:KeyA', 'kd:ShiftLeft', 'kd:Enter', 'ku:Enter', 'ku:ShiftLeft'];
    expect(JSON.stringify(keys) === JSON.stringify(want), `Tasten ${JSON.stringify(keys)}`);
    return `${inputs.length} Ereignisse`;
  });

  await check("the technician's clipboard reaches the customer only by a button", async () => {
    const auto = ui.session().locator('.clipboard input[type=checkbox]');
    expect(!(await auto.isChecked()), 'automatischer Abgleich ist voreingestellt');
    const own = 'Kundentext – 3';
    customer.command(`copy ${own}`);
    // Whatever the technician copied elsewhere (another customer's text, a
    // password) sits on the local clipboard when this screen gets focus.
    const secret = 'Geheimnis des Technikers';
    await ui.page.evaluate((t) => navigator.clipboard.writeText(t), secret);
    const field = ui.session().locator('.clip-text');
    await field.focus();
    await ui.session().locator('canvas.screen').focus();
    // The control channel keeps order: a push on focus would come first.
    await ui.button('Vom Kunden holen').click();
    const got = await eventually(async () => (await field.inputValue()) || null, 'Text vom Kunden', 10000);
    expect(got === own, `Kunde hat „${got}“`);
    const { text } = await ask('clip', 'clip', () => true, 'Zwischenablage beim Kunden');
    expect(text === own, `Zwischenablage des Kunden „${text}“`);
  });

  await check("with automatic transfer on, the customer's copy arrives in the console", async () => {
    await ui.session().locator('.clipboard input[type=checkbox]').check();
    await ui.waitMessage(id, 'Was der Kunde kopiert, wird automatisch übernommen.');
    const text = 'Vom Kunden kopiert – 7';
    customer.command(`copy ${text}`);
    const field = ui.session().locator('.clip-text');
    await eventually(async () => (await field.inputValue()) === text, 'Text im Feld', 10000);
  });

  await check("a file sent from the console lands on the customer's clipboard", async () => {
    const name = 'Bericht März.txt';
    const content = 'Inhalt der Datei – 42\n'.repeat(1000);
    await ui.session().locator('.files input[type=file]').setInputFiles({ name, mimeType: 'text/plain', buffer: Buffer.from(content) });
    await eventually(async () => (await ui.sessionOf(id)).messages.some((m) => m.startsWith('1 Datei(en) gesendet')), 'Senden', 15000);
    const { paths } = await ask('files', 'files', (r) => r.paths.length > 0, 'Datei in der Zwischenablage');
    expect(paths.length === 1 && path.basename(paths[0]) === name, `Pfade ${JSON.stringify(paths)}`);
    expect(readFileSync(paths[0], 'utf8') === content, 'Inhalt verschieden');
  });

  await check('a file the customer copies is downloaded in the console', async () => {
    const file = path.join(work, 'Angebot.pdf');
    const bytes = Buffer.alloc(300 * 1024, 7);
    writeFileSync(file, bytes);
    customer.command(`copy-file ${file}`);
    const offer = ui.session().locator('.file-offer button', { hasText: 'Herunterladen' });
    await offer.waitFor({ timeout: 10000 });
    const [download] = await Promise.all([ui.page.waitForEvent('download', { timeout: 15000 }), offer.click()]);
    expect(download.suggestedFilename() === 'Angebot.pdf', `Name ${download.suggestedFilename()}`);
    const saved = path.join(work, 'heruntergeladen.pdf');
    await download.saveAs(saved);
    expect(readFileSync(saved).equals(bytes), 'Inhalt verschieden');
  });

  await check("the technician's shared screen reaches the customer's viewer", async () => {
    const mark = customer.mark();
    await ui.button('Meinen Bildschirm zeigen').click();
    const start = await customer.event((e) => e.ev === 'share-start', 'ShareStart', 10000, mark);
    expect(start.tech === tech, `Techniker ${start.tech}`);
    // The painted picture: upper half red, lower half blue.
    const f = await customer.event((e) => e.ev === 'share-frame', 'Bild im Betrachter', 15000, mark);
    const near = (a, b) => Math.abs(a - b) < 8;
    expect(f.w === 320 && f.h === 200 && near(f.r, 127.5) && near(f.g, 0) && near(f.b, 127.5), `Bild ${JSON.stringify(f)}`);
    await ui.shot('07-sharing');
    await ui.button('Freigabe beenden').click();
    await customer.event((e) => e.ev === 'share-stop', 'ShareStop', 10000, mark);
  });

  await check('the customer closing the viewer is reported', async () => {
    const mark = customer.mark();
    await ui.button('Meinen Bildschirm zeigen').click();
    await customer.event((e) => e.ev === 'share-start', 'ShareStart', 10000, mark);
    customer.command('close-share');
    await ui.waitMessage(id, 'Der Kunde hat das Fenster mit Ihrem Bildschirm geschlossen.');
    expect(await ui.button('Meinen Bildschirm zeigen').isVisible(), 'Knopf nicht zurückgesetzt');
  });

  await check('ending at the customer reaches the console', async () => {
    customer.command('end-all');
    const s = await ui.waitEnded(id);
    expect(s.endReason === 'Sitzung beendet', `Grund „${s.endReason}“`);
  });
}
