// The start page: connect to a customer by support code, and the list of
// enrolled devices with their online state, to connect, restart or remove.

import { confirmAction, fill, formatTime, groupCode, h, inform } from './dom.js';

export class OverviewView {
  // `connect(request)` starts a session ({code} or {device}) and gives a
  // promise that rejects with the server's reason.
  constructor(link, connect) {
    this.link = link;
    this.connect = connect;
    this.devices = new Map(); // id -> record
    this.filterText = '';

    this.code = h('input', {
      type: 'text',
      class: 'code-input',
      inputMode: 'numeric',
      autocomplete: 'off',
      placeholder: '123 456 789',
      'aria-label': 'Support-Code',
      oninput: () => (this.code.value = groupCode(this.code.value)),
    });
    this.codeError = h('p', { class: 'error', role: 'alert' });
    const form = h(
      'form',
      { class: 'connect-code', onsubmit: (e) => this.submitCode(e) },
      h('h2', {}, 'Mit Support-Code verbinden'),
      h('p', { class: 'hint' }, 'Der Kunde startet „OrloSupport.exe“ von der Download-Seite und nennt Ihnen den neunstelligen Code.'),
      h('div', { class: 'row' }, this.code, h('button', { type: 'submit', class: 'primary' }, 'Verbinden')),
      this.codeError,
    );
    this.table = h('tbody');
    this.empty = h('p', { class: 'hint' }, 'Noch keine Geräte. Unter „Installationstoken“ erstellen Sie einen Installer, der einen Computer dauerhaft einrichtet.');
    this.filter = h('input', {
      type: 'search',
      placeholder: 'Suchen …',
      'aria-label': 'Geräte durchsuchen',
      oninput: () => {
        this.filterText = this.filter.value.toLowerCase();
        this.render();
      },
    });
    this.element = h(
      'section',
      { class: 'overview' },
      form,
      h(
        'section',
        { class: 'devices' },
        h('div', { class: 'section-head' }, h('h2', {}, 'Geräte'), this.filter),
        h(
          'table',
          { class: 'list' },
          h('thead', {}, h('tr', {}, ['', 'Name', 'Benutzer', 'System', 'Version', 'Zuletzt gesehen', ''].map((t) => h('th', {}, t)))),
          this.table,
        ),
        this.empty,
      ),
    );

    link.on('device', (m) => this.update(m.device));
    link.on('device-removed', (m) => {
      this.devices.delete(m.device);
      this.render();
    });
  }

  async load() {
    const reply = await this.link.request({ type: 'devices' });
    this.devices = new Map(reply.devices.map((d) => [d.id, d]));
    this.render();
  }

  update(device) {
    this.devices.set(device.id, device);
    this.render();
  }

  focus() {
    this.code.focus();
  }

  async submitCode(event) {
    event.preventDefault();
    const code = this.code.value.replace(/\D/g, '');
    fill(this.codeError);
    if (code.length !== 9) {
      fill(this.codeError, 'Bitte die neun Ziffern des Codes eingeben.');
      return;
    }
    try {
      await this.connect({ code });
      this.code.value = '';
    } catch (err) {
      fill(this.codeError, err.message);
    }
  }

  render() {
    const rows = [...this.devices.values()]
      .filter((d) => !this.filterText || [d.name, d.hostname, d.user, d.os].some((v) => String(v).toLowerCase().includes(this.filterText)))
      .sort((a, b) => Number(b.online) - Number(a.online) || a.name.localeCompare(b.name, 'de'));
    fill(this.table, rows.map((d) => this.row(d)));
    this.empty.hidden = this.devices.size > 0;
  }

  row(d) {
    const state = h('span', { class: `dot ${d.online ? 'online' : 'offline'}`, title: d.online ? 'online' : 'offline' });
    return h(
      'tr',
      { class: d.online ? 'online' : 'offline', dataset: { device: d.id } },
      h('td', {}, state),
      h('td', { class: 'nowrap' }, h('strong', {}, d.name), d.hostname !== d.name ? h('div', { class: 'hint' }, d.hostname) : null),
      h('td', {}, d.user),
      h('td', {}, d.os),
      h('td', { class: 'nowrap' }, d.version),
      h('td', { class: 'nowrap' }, d.online ? 'jetzt' : formatTime(d.lastSeen)),
      h(
        'td',
        { class: 'actions' },
        h('button', { type: 'button', class: 'primary', disabled: !d.online, onclick: () => this.connectDevice(d) }, 'Verbinden'),
        h('button', { type: 'button', disabled: !d.online, onclick: () => this.reboot(d) }, 'Neu starten …'),
        h('button', { type: 'button', class: 'quiet', onclick: () => this.remove(d) }, 'Entfernen …'),
      ),
    );
  }

  async connectDevice(d) {
    try {
      await this.connect({ device: d.id });
    } catch (err) {
      await inform('Verbinden nicht möglich', err.message);
    }
  }

  async reboot(d) {
    const ok = await confirmAction(
      'Computer neu starten?',
      `„${d.name}“ wird nach einem Hinweis an den Benutzer neu gestartet. Nicht gespeicherte Arbeit kann verloren gehen.`,
      'Neu starten',
      { danger: true },
    );
    if (!ok) return;
    try {
      await this.link.request({ type: 'reboot', device: d.id });
    } catch (err) {
      await inform('Neustart nicht möglich', err.message);
    }
  }

  async remove(d) {
    const ok = await confirmAction(
      'Gerät entfernen?',
      `„${d.name}“ wird aus der Liste entfernt; sein Agent kann sich danach nicht mehr anmelden. Für eine neue Einrichtung braucht es ein neues Installationstoken.`,
      'Entfernen',
      { danger: true },
    );
    if (!ok) return;
    try {
      await this.link.request({ type: 'device-remove', device: d.id });
    } catch (err) {
      await inform('Entfernen nicht möglich', err.message);
    }
  }
}
