// Headless Chromium with the technician's console, and what the checks do
// with it: log in, enter codes, follow sessions through the console's
// read-only window.orloConsole, compare the picture, save screenshots.

import path from 'node:path';
import { eventually, launchChromium } from '../driver_common.mjs';

// Chromium for the console, with "share my screen" fed by a painted picture
// (320 x 200, upper half red, lower half blue) instead of a real screen.
export async function openBrowser() {
  const browser = await launchChromium();
  // Media permission lets Chromium list the interfaces (lo among them).
  const context = await browser.newContext({
    viewport: { width: 1440, height: 900 },
    permissions: ['microphone', 'camera', 'clipboard-read', 'clipboard-write'],
    acceptDownloads: true,
  });
  await context.addInitScript(() => {
    if (!navigator.mediaDevices) return;
    navigator.mediaDevices.getDisplayMedia = async () => {
      const c = document.createElement('canvas');
      c.width = 320;
      c.height = 200;
      const g = c.getContext('2d');
      const paint = () => {
        g.fillStyle = '#ff0000';
        g.fillRect(0, 0, 320, 100);
        g.fillStyle = '#0000ff';
        g.fillRect(0, 100, 320, 100);
      };
      paint();
      setInterval(paint, 100);
      return c.captureStream(10);
    };
  });
  return { browser, page: await context.newPage() };
}

export class ConsolePage {
  constructor(page, shots) {
    this.page = page;
    this.shots = shots;
    this.log = [];
    page.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warning') this.log.push(`${m.type()}: ${m.text()}`);
    });
    page.on('pageerror', (e) => this.log.push(`pageerror: ${e.message}`));
  }

  async shot(name) {
    if (this.shots) await this.page.screenshot({ path: path.join(this.shots, `${name}.png`) });
  }

  async login(name, password) {
    await this.page.fill('form.login input[name=name]', name);
    await this.page.fill('form.login input[name=password]', password);
    await this.page.click('form.login button[type=submit]');
  }

  tab(label) {
    return this.page.locator('.tab', { hasText: label });
  }

  // The session view on screen.
  session() {
    return this.page.locator('section.session');
  }

  button(label) {
    return this.session().locator('button', { hasText: label });
  }

  sessions() {
    return this.page.evaluate(() => window.orloConsole?.sessions() ?? []);
  }

  async sessionOf(id) {
    return (await this.sessions()).find((s) => s.id === id);
  }

  async enterCode(code) {
    await this.tab('Übersicht').click();
    await this.page.fill('.code-input', code);
    await this.page.click('.connect-code button[type=submit]');
  }

  // Runs `start` (a click that opens a session) and gives the new session's
  // id once its tab exists.
  async newSession(start) {
    const before = new Set((await this.sessions()).map((s) => s.id));
    await start();
    const s = await eventually(async () => (await this.sessions()).find((x) => !before.has(x.id)), 'Sitzungs-Tab', 15000);
    return s.id;
  }

  connectByCode(code) {
    return this.newSession(() => this.enterCode(code));
  }

  // The code form's error text once there is one.
  codeError() {
    return eventually(async () => (await this.page.textContent('.connect-code .error'))?.trim(), 'Fehlertext beim Code', 10000);
  }

  waitRunning(id, limitMs = 30000) {
    return eventually(
      async () => {
        const s = await this.sessionOf(id);
        if (s?.state === 'ended') throw new Error(`Sitzung beendet: ${s.endReason}`);
        return s?.state === 'running' && s.framesDrawn > 0 ? s : null;
      },
      'Bild der Sitzung',
      limitMs,
    );
  }

  waitEnded(id, limitMs = 15000) {
    return eventually(
      async () => {
        const s = await this.sessionOf(id);
        return s?.state === 'ended' ? s : null;
      },
      'Sitzungsende',
      limitMs,
    );
  }

  waitMessage(id, text, limitMs = 15000) {
    return eventually(async () => (await this.sessionOf(id))?.messages.includes(text), `Meldung „${text}“`, limitMs);
  }

  // Puts `text` on the customer's clipboard with "Zum Kunden", empties the
  // field and fetches the customer's clipboard back; gives what came back.
  async clipboardRoundTrip(id, text) {
    const field = this.session().locator('.clip-text');
    await field.fill(text);
    await this.button('Zum Kunden').click();
    await this.waitMessage(id, 'Text in die Zwischenablage des Kunden kopiert.');
    await field.fill('');
    await this.button('Vom Kunden holen').click();
    return eventually(async () => (await field.inputValue()) || null, 'Text vom Kunden', 10000);
  }

  // The screen position of picture pixel (x, y) of the shown canvas.
  async screenPoint(x, y) {
    const canvas = this.session().locator('canvas.screen');
    const box = await canvas.boundingBox();
    const size = await canvas.evaluate((c) => ({ w: c.width, h: c.height }));
    return { x: box.x + ((x + 0.5) * box.width) / size.w, y: box.y + ((y + 0.5) * box.height) / size.h };
  }

  // Mean absolute error per colour channel of the shown canvas against
  // `picture(x, y)` → [r, g, b], over all and for the worst 64x64 block;
  // computed in the page, next to the pixels.
  compareCanvas(picture) {
    return this.page.evaluate((source) => {
      const expected = new Function(`return ${source}`)();
      const c = document.querySelector('section.session canvas.screen');
      const { width: w, height: h } = c;
      const data = c.getContext('2d').getImageData(0, 0, w, h).data;
      const blocksX = Math.ceil(w / 64);
      const sums = new Float64Array(blocksX * Math.ceil(h / 64));
      const counts = new Float64Array(sums.length);
      let total = 0;
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const i = (y * w + x) * 4;
          const [r, g, b] = expected(x, y);
          const err = Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b);
          const k = Math.floor(y / 64) * blocksX + Math.floor(x / 64);
          sums[k] += err;
          counts[k] += 3;
          total += err;
        }
      }
      let worst = 0;
      sums.forEach((s, k) => (worst = Math.max(worst, s / counts[k])));
      return { w, h, mean: total / (w * h * 3), worst };
    }, picture.toString());
  }

  // How many distinct colours the shown canvas has (a blank picture has one).
  countColours() {
    return this.page.evaluate(() => {
      const c = document.querySelector('section.session canvas.screen');
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const seen = new Set();
      for (let i = 0; i < data.length && seen.size < 1000; i += 4 * 97) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      return seen.size;
    });
  }
}
