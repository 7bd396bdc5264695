// One session with one customer's computer, shown in a tab: the screen, the
// controls of the toolbar, the side panels and the status line. It follows
// the session from the request (perhaps waiting for the customer's consent)
// through the WebRTC connection to its end, whichever side ends it.

import { ClipboardPanel } from './clipboard_panel.js';
import { confirmAction, dialog, fill, formatTime, groupCode, h } from './dom.js';
import { FilesPanel } from './files_panel.js';
import { InputCapture } from './input_capture.js';
import { ScreenFit } from './screen_fit.js';
import { ScreenShare } from './screen_share.js';
import { ScreenView } from './screen_view.js';
import { SessionPeer } from './session_peer.js';

const QUALITIES = [
  [30, 'Qualität niedrig (30)'],
  [50, 'Qualität mittel (50)'],
  [70, 'Qualität gut (70)'],
  [85, 'Qualität hoch (85)'],
  [95, 'Qualität sehr hoch (95)'],
];
const FRAME_RATES = [1, 5, 10, 15, 20, 30];
const TYPE_LIMIT = 2000;

const NO_ROUTE_REASON = 'Keine direkte Verbindung zum Kunden möglich – ein TURN-Server ist nötig';
const NO_ROUTE_TEXT =
  'Keine direkte Verbindung zum Kunden möglich: Die Netze beider Seiten lassen keine direkte Verbindung zu. ' +
  'Abhilfe schafft ein TURN-Server, über den die Verbindung läuft. Der Betreiber des Servers richtet ihn mit ' +
  'den Einstellungen --turn-urls und --turn-secret-file (oder einem TURN-Eintrag in --ice-servers) ein.';

export class SessionTab {
  // `link`: the ServerLink; `reply`: the server's "session" reply;
  // `onChange()` is called when the tab's title or state changed.
  constructor(link, reply, onChange) {
    this.link = link;
    this.id = reply.session;
    this.target = reply.target ?? {};
    this.consent = reply.consent === true;
    this.iceServers = reply.iceServers ?? [];
    this.onChange = onChange;
    this.state = 'requested';
    this.endReason = '';
    this.hello = null;
    this.peer = null;
    this.share = null;
    this.frames = 0;
    this.messageLog = [];
    this.hellos = 0;
    this.build();
    this.setOverlay(this.consent ? 'Warte auf die Zustimmung des Kunden …' : 'Verbindung wird angefragt …');
    this.log(`Sitzung angefragt${this.consent ? ' – der Kunde wird um Zustimmung gebeten' : ''}.`);
    this.rateTimer = setInterval(() => this.showRate(), 1000);
  }

  get title() {
    if (this.target.kind === 'device') return this.target.name || this.target.hostname || 'Gerät';
    return this.target.hostname || `Code ${groupCode(this.target.code ?? '')}`;
  }

  get subtitle() {
    return this.target.kind === 'device' ? 'Gerät' : `Code ${groupCode(this.target.code ?? '')}`;
  }

  get isDevice() {
    return this.target.kind === 'device';
  }

  // ---- layout ---------------------------------------------------------------

  build() {
    const control = (msg) => this.sendControl(msg);
    this.canvas = h('canvas', { class: 'screen', width: 1, height: 1 });
    this.overlay = h('div', { class: 'overlay' });
    this.wrap = h('div', { class: 'screen-wrap' }, this.canvas, this.overlay);
    this.fit = new ScreenFit(this.wrap, this.canvas);
    this.view = new ScreenView(this.canvas, (text) => this.peer?.sendText('control', text));
    this.view.onFrame = () => {
      this.frames++;
      if (this.state === 'connecting' || this.overlayShown) this.running();
      this.fit.layout();
    };
    this.input = new InputCapture(this.canvas, (ev) => this.peer?.sendInput(ev), () => this.state === 'running');

    this.monitor = h('select', { title: 'Bildschirm des Kunden', onchange: () => control({ t: 'monitor', i: Number(this.monitor.value) }) });
    this.quality = h(
      'select',
      { title: 'Bildqualität', onchange: () => control({ t: 'quality', v: Number(this.quality.value) }) },
      QUALITIES.map(([v, label]) => h('option', { value: v }, label)),
    );
    this.fps = h(
      'select',
      { title: 'Bilder pro Sekunde', onchange: () => control({ t: 'fps', v: Number(this.fps.value) }) },
      FRAME_RATES.map((v) => h('option', { value: v }, `${v} Bilder/s`)),
    );
    const fitBox = h('input', { type: 'checkbox', checked: true, onchange: () => this.fit.setFit(fitBox.checked) });
    this.shareButton = h('button', { type: 'button', onclick: () => this.toggleShare() }, 'Meinen Bildschirm zeigen');
    this.rebootButton = this.isDevice
      ? h('button', { type: 'button', class: 'danger-outline', onclick: () => this.reboot() }, 'Neu starten …')
      : null;
    this.toolbar = h(
      'div',
      { class: 'toolbar' },
      this.monitor,
      this.quality,
      this.fps,
      h('label', { class: 'check' }, fitBox, 'Anpassen'),
      h('span', { class: 'sep' }),
      h('button', { type: 'button', onclick: () => control({ t: 'refresh' }), title: 'Ganzes Bild neu übertragen' }, 'Neu laden'),
      h('button', { type: 'button', onclick: () => this.ctrlAltDel() }, 'Strg+Alt+Entf'),
      h('button', { type: 'button', onclick: () => this.typeText() }, 'Text eintippen …'),
      this.shareButton,
      h('span', { class: 'grow' }),
      this.rebootButton,
      h('button', { type: 'button', class: 'danger', onclick: () => this.end() }, 'Sitzung beenden'),
    );

    this.secure = h('div', { class: 'notice secure', hidden: true }, 'Beim Kunden ist ein geschützter Bildschirm aktiv (Anmeldung, Sperre oder Benutzerkontensteuerung). Das Bild steht, bis er verschwindet.');
    this.clipboard = new ClipboardPanel(control, (t) => this.log(t));
    this.files = new FilesPanel((t) => this.log(t));
    this.info = h('dl', { class: 'info' });
    this.peers = h('p', { class: 'peers' });
    this.messages = h('ol', { class: 'messages' });
    this.showInfo();

    this.status = h('span', { class: 'status-text' });
    this.connection = h('span', { class: 'status-conn' });
    this.rate = h('span', { class: 'status-rate' });
    this.element = h(
      'section',
      { class: 'session', dataset: { session: this.id } },
      this.toolbar,
      this.secure,
      h(
        'div',
        { class: 'session-main' },
        this.wrap,
        h(
          'aside',
          { class: 'side' },
          h('section', { class: 'panel' }, h('h3', {}, 'Computer'), this.info, this.peers),
          this.clipboard.element,
          this.files.element,
          h('section', { class: 'panel' }, h('h3', {}, 'Meldungen'), this.messages),
        ),
      ),
      h('div', { class: 'statusbar' }, this.status, this.connection, this.rate),
    );
    this.setControlsEnabled(false);
  }

  showInfo() {
    const src = this.hello ?? this.target;
    const rows = [
      ['Computer', src.hostname],
      ['Benutzer', src.user],
      ['System', src.os],
      ['Version', src.version],
      ['Zugang', this.subtitle],
    ];
    fill(this.info, rows.filter(([, v]) => v).map(([k, v]) => [h('dt', {}, k), h('dd', {}, v)]));
  }

  setOverlay(text) {
    this.overlayShown = Boolean(text);
    this.overlay.hidden = !text;
    fill(this.overlay, text || '');
  }

  setControlsEnabled(on) {
    for (const el of this.toolbar.querySelectorAll('button, select, input')) {
      if (el.classList.contains('danger') && this.state !== 'ended') continue; // "beenden" always works
      el.disabled = !on;
    }
  }

  // ---- lifecycle --------------------------------------------------------------

  // A push of the server for this session.
  onServer(msg) {
    switch (msg.type) {
      case 'accepted':
        this.accepted();
        break;
      case 'answer':
        this.peer?.onAnswer(msg.sdp);
        break;
      case 'ice':
        this.peer?.onCandidate(msg.candidate);
        break;
      case 'session-end':
        this.ended(msg.reason || 'Sitzung beendet');
        break;
    }
  }

  async accepted() {
    if (this.state !== 'requested') return;
    this.state = 'connecting';
    this.setOverlay('Verbindung zum Kunden wird aufgebaut …');
    this.log(this.consent ? 'Der Kunde hat zugestimmt.' : 'Der Kunde ist erreichbar.');
    this.onChange();
    this.peer = new SessionPeer(this.id, this.iceServers, (m) => this.link.send(m), {
      onControl: (m) => this.onControl(m),
      onScreen: (data) => this.view.onMessage(data),
      onFile: (data) => this.files.onMessage(data),
      onOpen: () => this.channelsOpen(),
      onState: (s) => this.peerState(s),
      onNoRoute: () => this.noRoute(),
      onError: (t) => this.log(t),
    });
    try {
      await this.peer.start();
    } catch (err) {
      this.log(`WebRTC: ${err.message || err}`);
      this.end();
    }
  }

  channelsOpen() {
    this.setOverlay('Warte auf das erste Bild …');
    if (this.peer.isOpen('file')) this.files.attach(this.peer.channels.file);
    else this.peer.channels.file.addEventListener('open', () => this.files.attach(this.peer.channels.file), { once: true });
    this.clipboard.sessionStarted();
  }

  running() {
    if (this.state === 'ended') return;
    this.state = 'running';
    this.setOverlay('');
    this.setControlsEnabled(true);
    this.onChange();
  }

  peerState(s) {
    const texts = {
      new: '',
      connecting: 'verbindet …',
      connected: 'verbunden',
      disconnected: 'Verbindung gestört …',
      failed: 'Verbindung verloren',
      closed: 'getrennt',
    };
    fill(this.connection, texts[s] ?? s);
    if (s === 'failed' && this.state !== 'ended') {
      this.log('Die direkte Verbindung zum Kunden ist abgerissen.');
      this.end('Verbindung zum Kunden verloren');
    }
  }

  // No direct path between the two networks: say what would help, and let
  // the server record why the session ended.
  noRoute() {
    if (this.state === 'ended') return;
    this.log(NO_ROUTE_TEXT);
    this.end(NO_ROUTE_REASON, 'no-route');
  }

  // Ends the session from this side; `code` tells the server a reason it
  // knows ("no-route").
  end(reason = 'Sitzung vom Techniker beendet', code = null) {
    if (this.state === 'ended') return;
    this.peer?.sendControl({ t: 'end' });
    const msg = { type: 'end', session: this.id };
    if (code) msg.reason = code;
    this.link.request(msg).catch(() => {});
    this.ended(reason);
  }

  ended(reason) {
    if (this.state === 'ended') return;
    this.state = 'ended';
    this.endReason = reason;
    this.share?.closedByCustomer();
    this.share = null;
    this.input.releaseAll();
    this.peer?.close();
    this.files.detach();
    this.setControlsEnabled(false);
    this.secure.hidden = true;
    this.setOverlay(`Sitzung beendet: ${reason}`);
    this.log(`Sitzung beendet: ${reason}`);
    fill(this.connection, 'beendet');
    this.onChange();
  }

  // The tab is closed: nothing of the session may stay behind.
  dispose() {
    this.end();
    clearInterval(this.rateTimer);
    this.input.detach();
    this.fit.detach();
  }

  sendControl(msg) {
    if (!this.peer || this.state === 'ended') return false;
    return this.peer.sendControl(msg);
  }

  // ---- the agent's control messages -------------------------------------------

  onControl(msg) {
    if (this.files.handleControl(msg)) return;
    switch (msg.t) {
      case 'hello':
        this.applyHello(msg);
        break;
      case 'status':
        if (typeof msg.secure === 'boolean') this.secure.hidden = !msg.secure;
        if (msg.msg) {
          this.log(msg.msg);
          fill(this.status, msg.msg);
        }
        break;
      case 'clip':
        this.clipboard.received(msg);
        break;
      case 'peers':
        this.showPeers(Array.isArray(msg.techs) ? msg.techs : []);
        break;
      case 'share-closed':
        this.share?.closedByCustomer();
        this.share = null;
        this.shareButton.textContent = 'Meinen Bildschirm zeigen';
        this.log('Der Kunde hat das Fenster mit Ihrem Bildschirm geschlossen.');
        break;
    }
  }

  applyHello(msg) {
    this.hello = msg;
    this.hellos++;
    const monitors = Array.isArray(msg.monitors) ? msg.monitors : [];
    const options = monitors.map((m) =>
      h('option', { value: m.index }, `Bildschirm ${m.index + 1}: ${m.name || '–'} (${m.w}×${m.h})`),
    );
    if (monitors.length > 1) options.push(h('option', { value: -1 }, 'Alle Bildschirme'));
    fill(this.monitor, options);
    this.monitor.value = String(msg.monitor);
    this.quality.value = String(nearest(QUALITIES.map(([v]) => v), msg.quality));
    this.fps.value = String(nearest(FRAME_RATES, msg.fps));
    this.showInfo();
    this.onChange();
  }

  showPeers(techs) {
    const others = techs.filter((t) => t !== this.link.hello?.tech);
    fill(this.peers, others.length ? `Ebenfalls verbunden: ${others.join(', ')}` : '');
  }

  log(text) {
    this.messageLog.push(text);
    if (this.messageLog.length > 200) this.messageLog.shift();
    const time = new Date().toLocaleTimeString('de-DE');
    this.messages.prepend(h('li', {}, h('time', {}, time), ' ', text));
    while (this.messages.children.length > 50) this.messages.lastChild.remove();
    fill(this.status, text);
  }

  // What the session shows, for diagnostics and tests.
  snapshot() {
    return {
      id: this.id,
      state: this.state,
      endReason: this.endReason,
      target: this.target,
      hello: this.hello,
      hellos: this.hellos,
      framesDrawn: this.view.framesDrawn,
      lastSeq: this.view.lastSeq,
      width: this.canvas.width,
      height: this.canvas.height,
      connection: this.peer?.state() ?? 'new',
      messages: [...this.messageLog],
    };
  }

  showRate() {
    fill(this.rate, this.state === 'running' ? `${this.frames} Bilder/s` : '');
    this.frames = 0;
  }

  // ---- toolbar actions --------------------------------------------------------

  ctrlAltDel() {
    if (this.sendControl({ t: 'cad' })) this.log('Strg+Alt+Entf gesendet.');
  }

  async typeText() {
    const area = h('textarea', { rows: 6, cols: 50, maxLength: TYPE_LIMIT, class: 'type-text' });
    const count = h('span', { class: 'hint' }, `0 / ${TYPE_LIMIT} Zeichen`);
    area.addEventListener('input', () => fill(count, `${[...area.value].length} / ${TYPE_LIMIT} Zeichen`));
    setTimeout(() => area.focus(), 0);
    const go = await dialog({
      title: 'Text beim Kunden eintippen',
      body: h('div', {}, h('p', {}, 'Der Text wird Zeichen für Zeichen in das Fenster getippt, das beim Kunden den Fokus hat.'), area, count),
      buttons: [
        { label: 'Abbrechen', value: false },
        { label: 'Eintippen', value: true, class: 'primary' },
      ],
    });
    if (go && area.value) this.sendControl({ t: 'type', text: area.value });
    this.canvas.focus();
  }

  async toggleShare() {
    if (this.share) {
      this.share.stop();
      this.share = null;
      this.shareButton.textContent = 'Meinen Bildschirm zeigen';
      this.log('Bildschirmfreigabe beendet.');
      return;
    }
    if (!this.peer?.isOpen('share')) return;
    const share = new ScreenShare(this.peer.channels.share, (m) => this.sendControl(m), {
      onEnded: (why) => {
        if (this.share !== share) return;
        this.share = null;
        this.shareButton.textContent = 'Meinen Bildschirm zeigen';
        this.log(`Bildschirmfreigabe beendet: ${why}`);
      },
    });
    try {
      await share.start();
    } catch (err) {
      this.log(`Bildschirmfreigabe nicht möglich: ${err.message || err}`);
      return;
    }
    this.share = share;
    this.shareButton.textContent = 'Freigabe beenden';
    this.log('Der Kunde sieht jetzt Ihren Bildschirm.');
  }

  async reboot() {
    const name = this.title;
    const ok = await confirmAction(
      'Computer neu starten?',
      `„${name}“ wird nach einem Hinweis an den Benutzer neu gestartet. Nicht gespeicherte Arbeit beim Kunden kann verloren gehen. Die Sitzung endet.`,
      'Neu starten',
      { danger: true },
    );
    if (!ok) return;
    try {
      await this.link.request({ type: 'reboot', device: this.target.device });
      this.log(`Neustart von „${name}“ angefordert (${formatTime(Date.now() / 1000)}).`);
    } catch (err) {
      this.log(`Neustart nicht möglich: ${err.message}`);
    }
  }
}

function nearest(values, v) {
  return values.reduce((best, x) => (Math.abs(x - v) < Math.abs(best - v) ? x : best), values[0]);
}
