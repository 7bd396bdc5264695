// The main path with OrloSupport.exe under Wine (scripts/lib/run-tests.sh
// provides the prefix and the virtual screen): the code the quick-mode
// window shows, the Windows desktop in the console, typing, the clipboard,
// the end and a fresh code. Nobody can answer the consent question on the
// virtual screen, so this server starts quick sessions without it.

import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { eventually, expect } from '../driver_common.mjs';

const run = promisify(execFile);

export async function winePath({ check, ui, server, opts, agentEnv }) {
  const wineRun = path.join(path.resolve(opts.root), 'scripts/wine-run');
  // The code in the window, read by quick_code.exe; none yet gives ''. Taken
  // from its output as it arrives: Wine programs that it happens to start
  // first in this wineserver (the desktop, services) inherit its standard
  // output and keep it open long after quick_code.exe has ended.
  const readCode = () =>
    new Promise((resolve) => {
      const child = spawn(wineRun, [opts['quick-code'], '2'], { env: agentEnv, stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      const finish = (code) => {
        clearTimeout(limit);
        child.stdout.destroy();
        resolve(code);
      };
      const limit = setTimeout(() => {
        child.kill('SIGKILL');
        finish('');
      }, 60000);
      child.stdout.on('data', (d) => {
        out += d;
        const m = /^(\d{9})\r?$/m.exec(out);
        if (m) finish(m[1]);
      });
      child.on('exit', () => setTimeout(() => finish(''), 500));
    });
  // This wineserver's services start with its first program: boot it
  // without our pipes first, as scripts/lib/run-tests.sh does with its own.
  await new Promise((resolve) => spawn(wineRun, ['wineboot'], { env: agentEnv, stdio: 'ignore' }).on('exit', resolve));
  const agent = spawn(wineRun, [opts.agent, '--server', server.base], { stdio: 'ignore', env: agentEnv });
  const exited = new Promise((resolve) => agent.on('exit', (code, signal) => resolve(signal ?? code)));
  try {
    let code = '';
    await check('OrloSupport.exe shows a support code in its window', async () => {
      const started = Date.now();
      code = await eventually(readCode, 'Code im Fenster', 90000);
      expect(/^\d{9}$/.test(code), `Code ${code}`);
      return `${code} nach ${Date.now() - started} ms`;
    });

    let id = '';
    await check("connecting by code shows the customer's Windows desktop", async () => {
      id = await ui.connectByCode(code);
      const s = await ui.waitRunning(id, 60000);
      const m = s.hello?.monitors?.[0];
      expect(m && m.primary && s.width === m.w && s.height === m.h, `Bild ${s.width}x${s.height}, hello ${JSON.stringify(s.hello)}`);
      const colours = await ui.countColours();
      expect(colours > 3, `${colours} Farben: das Bild ist leer`);
      await ui.shot('wine-session');
      return `${s.width}x${s.height}, ${s.hello.os}`;
    });

    await check('text typed in the console is typed under Windows', async () => {
      await ui.button('Text eintippen').click();
      await ui.page.fill('dialog.modal textarea', 'Hallo Windows');
      await ui.page.click('dialog.modal button.primary');
      await ui.waitMessage(id, 'Text beim Kunden eingetippt.', 30000);
    });

    await check("the Windows clipboard takes the console's text and gives it back", async () => {
      const text = 'Zwischenablage unter Wine – äöü';
      const field = ui.session().locator('.clip-text');
      await field.fill(text);
      await ui.button('Zum Kunden').click();
      await ui.waitMessage(id, 'Text in die Zwischenablage des Kunden kopiert.', 30000);
      await field.fill('');
      await ui.button('Vom Kunden holen').click();
      await eventually(async () => (await field.inputValue()) === text, 'Text vom Kunden', 30000);
    });

    await check('ending in the console gives the customer a fresh code', async () => {
      await ui.button('Sitzung beenden').click();
      await ui.waitEnded(id);
      const fresh = await eventually(async () => {
        const now = await readCode();
        return now && now !== code ? now : null;
      }, 'neuer Code im Fenster', 60000);
      return `neuer Code ${fresh}`;
    });
  } finally {
    agent.kill('SIGTERM');
    await Promise.race([exited, new Promise((r) => setTimeout(r, 20000))]);
    // The agent's TMPDIR gives these programs a wineserver of their own
    // (Wine keeps its socket there); end it with everything it still runs.
    const wineserver = process.env.WINESERVER || '/usr/lib/wine/wineserver';
    await run(wineserver, ['-k'], { env: agentEnv, timeout: 20000 }).catch(() => {});
  }
}
