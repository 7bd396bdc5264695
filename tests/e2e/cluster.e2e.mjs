// Two orlo-server nodes on one PostgreSQL and one Redis, with HAProxy in
// front (deploy/haproxy.cfg): the native agent comes in through HAProxy and
// lands on one node, the console in headless Chromium works on the other.
// A device session and a quick session cross the nodes (picture, typing,
// files); the device's node is killed, the device comes back through
// HAProxy at the other node, and the technician connects again; a login
// made at one node counts at the other.
//
//   node tests/e2e/cluster.e2e.mjs --server=orlo-server --agent=orlosupport [--junit=FILE]
//
// Needs a network namespace that holds only lo and ORLO_RTC_LOOPBACK=1
// (scripts/lib/run-tests.sh provides both), and postgresql, redis-server and
// haproxy installed.

import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { ConsolePage, openBrowser } from './console/console_page.mjs';
import { makeToken } from './console/device_checks.mjs';
import { startNativeAgent, startNativeDevice } from './console/processes.mjs';
import { CheckLog, eventually, expect } from './driver_common.mjs';
import { adminPassword, checkHaproxy, freePort, startHaproxy, startNode, startPostgres, startRedis } from './cluster/stack.mjs';

const { values: opts } = parseArgs({ options: { server: { type: 'string' }, agent: { type: 'string' }, junit: { type: 'string' } } });
if (!opts.server || !opts.agent) {
  console.error('Aufruf: node tests/e2e/cluster.e2e.mjs --server=PFAD --agent=PFAD [--junit=DATEI]');
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const haproxyConfig = path.join(root, 'deploy/haproxy.cfg');
const junit = opts.junit || (process.env.ORLO_E2E_REPORT_DIR && path.join(process.env.ORLO_E2E_REPORT_DIR, 'cluster-e2e-native.xml'));
const TECH = 'anna';
const suite = 'cluster_e2e.native';
const log = new CheckLog(suite);
const check = log.check;
const t0 = Date.now();
const work = mkdtempSync(path.join(os.tmpdir(), 'orlo-cluster-'));
const received = path.join(work, 'OrloRemote');
const agentEnv = { ...process.env, ORLO_RTC_LOOPBACK: '1', ORLO_DESKTOP: 'synthetic', TMPDIR: work, ORLO_AGENT_DATA: path.join(work, 'agent-data') };
const procs = []; // stopped in reverse order
let browser = null;

process.on('SIGTERM', () => {
  for (const p of procs) p.child.kill('SIGKILL');
  log.failRun('abgebrochen: Zeitlimit (SIGTERM)');
  if (junit) log.writeJUnit(junit);
  process.exit(1);
});

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');
// The node whose log says it took `re` since line `from` of each.
async function nodeWith(nodes, re, limitMs = 20000) {
  return eventually(async () => nodes.find((n) => n.child.exitCode === null && n.lines.some((l) => re.test(l))), `Knoten mit ${re}`, limitMs);
}

// A console page of the logged-in technician at `node` (the context holds
// the cookie, which browsers send to every port of the host).
async function consoleAt(context, node) {
  const ui = new ConsolePage(await context.newPage(), null);
  await ui.page.goto(`${node.base}/`);
  await ui.page.waitForSelector('nav.tabs', { timeout: 20000 });
  return ui;
}

// Picture, typing and a small file set in a running session.
async function workIn(ui, id, tag) {
  const s = await ui.waitRunning(id);
  expect(s.width === 1280 && s.height === 720, `Bild ${s.width}x${s.height}`);
  await ui.button('Text eintippen').click();
  await ui.page.fill('dialog.modal textarea', `Grüße über zwei Knoten ${tag}`);
  await ui.page.click('dialog.modal button.primary');
  await ui.waitMessage(id, 'Text beim Kunden eingetippt.');
  const files = [
    { name: `Bericht ${tag}.txt`, mimeType: 'text/plain', buffer: Buffer.from(`Knoten – ${tag}\n`.repeat(300)) },
    { name: `zufall ${tag}.bin`, mimeType: 'application/octet-stream', buffer: randomBytes(40 * 1024 + 3) },
  ];
  await ui.session().locator('.files input[type=file]').setInputFiles(files);
  await ui.waitMessage(id, `${files.length} Element(e) beim Kunden in der Zwischenablage.`, 20000);
  const folders = existsSync(received) ? readdirSync(received) : [];
  const folder = folders.map((f) => path.join(received, f)).find((f) => existsSync(path.join(f, files[0].name)));
  expect(folder, `kein Ordner mit ${files[0].name}`);
  for (const f of files) expect(sha256(readFileSync(path.join(folder, f.name))) === sha256(f.buffer), `${f.name} verschieden`);
  rmSync(folder, { recursive: true, force: true });
  await ui.button('Sitzung beenden').click();
  await ui.waitEnded(id);
}

try {
  const pg = await startPostgres();
  procs.push(pg);
  const redis = await startRedis(work);
  procs.push(redis);
  // Started at once, both with --init-admin.
  const nodes = await Promise.all(
    ['a', 'b'].map((id) => startNode(opts.server, { id, data: path.join(work, `node-${id}`), db: pg.url, redis: redis.url, tech: TECH })),
  );
  procs.push(...nodes);
  const proxyPort = await freePort();

  await check('haproxy -c accepts deploy/haproxy.cfg', async () => {
    checkHaproxy(haproxyConfig, proxyPort, nodes);
  });
  const proxy = await startHaproxy(haproxyConfig, proxyPort, nodes);
  procs.push(proxy);

  const opened = await openBrowser();
  browser = opened.browser;
  const first = new ConsolePage(opened.page, null);
  const password = adminPassword(nodes);

  await check('a login made at one node is valid at the other', async () => {
    await first.page.goto(`${nodes[0].base}/`);
    await first.login(TECH, password);
    await first.page.waitForSelector('nav.tabs', { timeout: 20000 });
    const other = await first.page.context().newPage();
    await other.goto(`${nodes[1].base}/`);
    const me = await other.evaluate(async () => (await fetch('/api/me')).json());
    expect(me.name === TECH, `/api/me am anderen Knoten: ${JSON.stringify(me)}`);
    await other.close();
  });
  if (log.failed().length) log.stopRest = 'nicht angemeldet';

  let device = null;
  let deviceId = '';
  let deviceNode = null;
  let consoleNode = null;
  let ui = null;
  await check('the device enrols through HAProxy and is online at the other node', async () => {
    const token = await makeToken(first);
    device = startNativeDevice(opts.agent, proxy.base, token, agentEnv);
    procs.push(device);
    [, deviceId] = await device.waitLine(/Registriert als (\S+)/, 30000);
    await device.waitLine(/Verbunden mit dem Fernwartungsserver\./, 30000);
    deviceNode = await nodeWith(nodes, new RegExp(`Gerät ${deviceId} .* angemeldet`));
    consoleNode = nodes.find((n) => n !== deviceNode);
    ui = await consoleAt(first.page.context(), consoleNode);
    await ui.page.locator(`tr[data-device="${deviceId}"] .dot.online`).waitFor({ timeout: 15000 });
    return `Gerät an Knoten ${deviceNode.id}, Konsole an Knoten ${consoleNode.id}`;
  });
  if (log.failed().length) log.stopRest = 'kein Gerät';

  await check('a device session across the nodes: picture, typing, files', async () => {
    const row = ui.page.locator(`tr[data-device="${deviceId}"]`);
    const id = await ui.newSession(() => row.locator('button', { hasText: 'Verbinden' }).click());
    await workIn(ui, id, 'Gerät');
  });

  await check('a quick session across the nodes: code, consent, picture, typing, files', async () => {
    const quick = startNativeAgent(opts.agent, proxy.base, agentEnv);
    procs.push(quick);
    const code = await quick.code();
    const quickNode = await nodeWith(nodes, /Schnellhilfe verbunden/);
    const at = quickNode === consoleNode ? await consoleAt(first.page.context(), deviceNode) : ui;
    const asked = quick.lines.length;
    const id = await at.connectByCode(code);
    await quick.waitLine(/\[j\/n\]/, 15000, asked);
    quick.type('j\r');
    await workIn(at, id, 'Schnellhilfe');
    return `Agent an Knoten ${quickNode.id}, Konsole an Knoten ${quickNode === consoleNode ? deviceNode.id : consoleNode.id}`;
  });

  await check("killing the device's node: it comes back through HAProxy at the other, and a session works", async () => {
    const mark = device.lines.length;
    await deviceNode.kill();
    await device.waitLine(/Verbunden mit dem Fernwartungsserver\./, 45000, mark);
    await eventually(async () => consoleNode.lines.some((l) => new RegExp(`Gerät ${deviceId} .* angemeldet`).test(l)), 'Gerät am verbliebenen Knoten', 20000);
    await ui.tab('Übersicht').click();
    await ui.page.locator(`tr[data-device="${deviceId}"] .dot.online`).waitFor({ timeout: 20000 });
    const row = ui.page.locator(`tr[data-device="${deviceId}"]`);
    const id = await ui.newSession(() => row.locator('button', { hasText: 'Verbinden' }).click());
    await workIn(ui, id, 'danach');
  });
} catch (err) {
  log.stopRest = null;
  await check('run', () => {
    throw err;
  });
} finally {
  log.stopRest = null;
  if (browser) await browser.close().catch(() => {});
  for (const p of procs.reverse()) await p.stop().catch(() => {});
}

if (log.failed().length > 0) {
  for (const p of procs) {
    if (p.lines?.length) console.log(`-- ${p.name} (letzte Zeilen):\n${p.lines.slice(-25).join('\n')}`);
  }
}
if (junit) log.writeJUnit(junit);
log.summary(suite, t0);
rmSync(work, { recursive: true, force: true });
process.exit(log.failed().length > 0 ? 1 : 0);
