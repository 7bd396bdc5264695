// The main path with the native agent (quick mode on a terminal, synthetic
// desktop): the code, refused codes, the customer's consent, the picture,
// typing, the clipboard, Ctrl+Alt+Del, quality/monitor/refresh, the end and
// a fresh code.

import { startNativeAgent } from './processes.mjs';
import { eventually, expect } from '../driver_common.mjs';

// The synthetic desktop's first picture at (x, y): red, green, blue.
const synthetic = (x, y) => [(((x >> 6) + (y >> 6)) * 64) % 256, y % 256, x % 256];

export async function nativePath({ check, ui, server, opts, agentEnv, codeValidityS }) {
  const native = startNativeAgent(opts.agent, server.base, agentEnv);
  const other = (code) => String((Number(code) + 1) % 1e9).padStart(9, '0');
  let firstCode = '';
  let firstCodeAt = 0;
  try {
    await check('the native agent shows a support code', async () => {
      firstCode = await native.code();
      firstCodeAt = Date.now();
      expect(/^\d{9}$/.test(firstCode), `Code ${firstCode}`);
    });

    await check('an unknown code is refused', async () => {
      await ui.enterCode(other(firstCode));
      const text = await ui.codeError();
      expect(text === 'Code unbekannt oder abgelaufen.', `Fehlertext „${text}“`);
    });

    let id = '';
    await check('connecting by code asks the customer', async () => {
      const asked = native.lines.length;
      id = await ui.connectByCode(firstCode);
      await native.waitLine(/\[j\/n\]/, 15000, asked);
      const overlay = await ui.session().locator('.overlay').textContent();
      expect(overlay.includes('Zustimmung'), `Hinweis „${overlay}“`);
      await ui.shot('03-waiting-for-consent');
    });

    await check("after consent the customer's screen is shown as it is", async () => {
      native.type('j\r');
      const s = await ui.waitRunning(id);
      expect(s.width === 1280 && s.height === 720, `Bild ${s.width}x${s.height}`);
      expect(s.hello?.quick === true && s.hello.monitors?.length === 1, `hello ${JSON.stringify(s.hello)}`);
      const cmp = await ui.compareCanvas(synthetic);
      const text = `mittlere Abweichung ${cmp.mean.toFixed(2)}, schlechtester Block ${cmp.worst.toFixed(2)}`;
      expect(cmp.mean < 6 && cmp.worst < 30, text);
      await ui.shot('04-session');
      return text;
    });

    await check('text typed in the console is typed at the customer', async () => {
      await ui.button('Text eintippen').click();
      await ui.page.fill('dialog.modal textarea', 'Hallo vom Techniker – äöü');
      await ui.shot('05-type-text');
      await ui.page.click('dialog.modal button.primary');
      await ui.waitMessage(id, 'Text beim Kunden eingetippt.');
    });

    await check('the clipboard goes to the customer and comes back', async () => {
      const text = 'Zwischenablage – Grüße 42';
      const back = await ui.clipboardRoundTrip(id, text);
      expect(back === text, `zurück kam „${back}“`);
    });

    await check("Ctrl+Alt+Del in quick mode reports the agent's reason", async () => {
      await ui.button('Strg+Alt+Entf').click();
      await ui.waitMessage(id, 'Strg+Alt+Entf ist nur bei installiertem Dienst möglich');
    });

    await check('quality, monitor and refresh take effect', async () => {
      const before = await ui.sessionOf(id);
      const frames = async () => (await ui.sessionOf(id)).framesDrawn;
      // A new quality makes the next frame whole; the synthetic picture does
      // not change by itself, so any new frame is the agent's answer.
      await ui.session().locator('select[title="Bildqualität"]').selectOption('30');
      await eventually(async () => (await frames()) > before.framesDrawn, 'Bild nach Qualität', 10000);
      const afterQuality = await frames();
      await ui.button('Neu laden').click();
      await eventually(async () => (await frames()) > afterQuality, 'Bild nach Neu laden', 10000);
      await ui.session().locator('select[title="Bildschirm des Kunden"]').selectOption('0');
      await eventually(async () => (await ui.sessionOf(id)).hellos > before.hellos, 'hello nach Bildschirmwahl', 10000);
      await ui.session().locator('select[title="Bilder pro Sekunde"]').selectOption('5');
    });

    await check('ending in the console ends the session and the customer gets a fresh code', async () => {
      const mark = native.lines.length;
      await ui.button('Sitzung beenden').click();
      const s = await ui.waitEnded(id, 10000);
      await native.waitLine(/Die Sitzung wurde beendet\./, 15000, mark);
      const fresh = await native.code(mark, 15000);
      expect(fresh !== firstCode, `neuer Code ${fresh}`);
      await ui.shot('06-session-ended');
      return `Grund „${s.endReason}“`;
    });

    await check('an expired code is refused', async () => {
      const wait = firstCodeAt + (codeValidityS + 1) * 1000 - Date.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      await ui.enterCode(firstCode);
      const text = await ui.codeError();
      expect(text === 'Code unbekannt oder abgelaufen.', `Fehlertext „${text}“`);
    });
  } finally {
    const code = await native.stop();
    await check('the native agent ends on Ctrl+C', () => expect(code === 0, `Ende mit ${code}`));
  }
}
