// Screenshots of the console working with a running `scripts/demo --native`:
// the customer's X screen with its xterm as the technician sees it, a click
// into the xterm, a command typed through "Text eintippen" and one typed key
// by key on the picture, each with its result on the customer's screen, and
// the xterm unscaled at the end.
//
//   node tests/e2e/demo_shots.mjs --console=URL --password=PW --code=CODE
//        [--tech=techniker] [--shots=DIR]
//
// URL, password and code are what the demo prints. The PNGs go to --shots
// (default build/demo/shots). Runs next to the demo, in the same network
// namespace when the demo runs in one. Not part of the test run: it needs
// the demo's server and agent.

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { ConsolePage, openBrowser } from './console/console_page.mjs';
import { eventually } from './driver_common.mjs';

const opts = Object.fromEntries(
  process.argv.slice(2).map((a) => {
    const m = /^--([^=]+)(?:=(.*))?$/.exec(a);
    if (!m) throw new Error(`unbekanntes Argument ${a}`);
    return [m[1], m[2] ?? true];
  }),
);
if (!opts.console || !opts.password || !opts.code) {
  console.error('Aufruf: node tests/e2e/demo_shots.mjs --console=URL --password=PW --code=CODE [--tech=NAME] [--shots=ORDNER]');
  process.exit(2);
}
const shots = path.resolve(opts.shots || 'build/demo/shots');
mkdirSync(shots, { recursive: true });

// Where `scripts/demo --native` puts the xterm (-geometry 100x30+80+60),
// about as big as 100 x 30 characters of its default font, and a point well
// inside it.
const xterm = { x: 80, y: 60, w: 620, h: 420 };
const inXterm = { x: 300, y: 200 };

const { browser, page } = await openBrowser();
const ui = new ConsolePage(page, shots);
const saved = [];
const shot = async (name) => {
  await ui.shot(name);
  saved.push(path.join(shots, `${name}.png`));
};
// New frames drawn after this call, then a moment for the last to settle.
const newFrames = async (id, before, what) => {
  await eventually(async () => (await ui.sessionOf(id)).framesDrawn > before, what, 15000);
  await new Promise((r) => setTimeout(r, 1500));
};

try {
  await page.goto(`${opts.console.replace(/\/$/, '')}/`);
  await page.waitForSelector('form.login', { timeout: 15000 });
  await ui.login(opts.tech || 'techniker', opts.password);
  await page.waitForSelector('nav.tabs', { timeout: 20000 });

  const id = await ui.connectByCode(opts.code);
  const running = await ui.waitRunning(id, 60000);
  const colours = await ui.countColours();
  if (colours < 3) throw new Error(`das Bild hat ${colours} Farben: kein X-Bildschirm zu sehen`);
  console.log(`Sitzung ${id}: ${running.width}x${running.height}, ${running.hello?.os ?? ''}, ${colours} Farben`);
  await new Promise((r) => setTimeout(r, 1500));
  await shot('demo-01-xterm');

  // The click moves the customer's pointer into the xterm, which then has
  // the keyboard (no window manager: the focus follows the pointer).
  let before = (await ui.sessionOf(id)).framesDrawn;
  const at = await ui.screenPoint(inXterm.x, inXterm.y);
  await page.mouse.click(at.x, at.y);
  await ui.button('Text eintippen').click();
  await page.fill('dialog.modal textarea', 'echo "Grüße aus der Konsole" && uname -sr\n');
  await shot('demo-02-type-dialog');
  await page.click('dialog.modal button.primary');
  await ui.waitMessage(id, 'Text beim Kunden eingetippt.');
  await newFrames(id, before, 'Bild nach dem Eintippen');
  await shot('demo-03-typed');

  // Keys pressed on the picture go to the customer one by one.
  before = (await ui.sessionOf(id)).framesDrawn;
  await ui.session().locator('canvas.screen').focus();
  await page.keyboard.type('ls /usr', { delay: 30 });
  await page.keyboard.press('Enter');
  await newFrames(id, before, 'Bild nach den Tasten');
  await shot('demo-04-keys');

  // The xterm pixel for pixel: the picture unscaled, cut to the window.
  await ui.session().locator('label.check', { hasText: 'Anpassen' }).locator('input').uncheck();
  await new Promise((r) => setTimeout(r, 500));
  const from = await ui.screenPoint(xterm.x, xterm.y);
  const to = await ui.screenPoint(xterm.x + xterm.w, xterm.y + xterm.h);
  const file = path.join(shots, 'demo-05-xterm-1to1.png');
  await page.screenshot({ path: file, clip: { x: from.x, y: from.y, width: to.x - from.x, height: to.y - from.y } });
  saved.push(file);
} finally {
  await browser.close();
}
for (const file of saved) console.log(file);
