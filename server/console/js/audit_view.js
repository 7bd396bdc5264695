// The audit log: sessions with technician, device or code, consent, start,
// acceptance, end, reason and both parties' addresses; logins, installations,
// restarts, device removals, tokens and account changes.

import { auditRequest } from './audit_query.js';
import { fill, formatTime, h } from './dom.js';

const KINDS = {
  session: 'Sitzung',
  install: 'Installation',
  reboot: 'Neustart',
  login: 'Anmeldung',
  'login-failed': 'Anmeldung fehlgeschlagen',
  logout: 'Abmeldung',
  'device-remove': 'Gerät entfernt',
  'token-create': 'Token erstellt',
  'token-revoke': 'Token widerrufen',
  'user-add': 'Techniker angelegt',
  'user-remove': 'Techniker gelöscht',
  'user-passwd': 'Passwort geändert',
  'user-disable': 'Techniker gesperrt',
  'user-enable': 'Techniker entsperrt',
};

// Whether the customer was asked, and when the session was accepted.
function consentText(e) {
  if (e.kind !== 'session') return '–';
  const asked = e.consent ? 'gefragt' : 'nicht gefragt';
  return e.accepted == null ? asked : `${asked}, angenommen ${formatTime(e.accepted)}`;
}

// The target as the server knows it; a name the device or the customer's PC
// gave itself follows on its own line, marked as its own claim, so a made-up
// name cannot pass for the server's record.
function targetCell(e) {
  if (!e.reportedName) return h('td', {}, e.target);
  return h(
    'td',
    {},
    e.target,
    h('div', { class: 'reported-name', title: 'Vom Gerät selbst gemeldet, vom Server nicht geprüft' }, `Name laut Gerät: „${e.reportedName}“`),
  );
}

// Failed logins of one address fold into one entry that counts them.
function reasonText(e) {
  if (e.kind !== 'login-failed' || !(e.attempts > 1)) return e.reason;
  const count = `${e.attempts} Versuche bis ${formatTime(e.ended)}`;
  return e.reason ? `${e.reason} (${count})` : count;
}

function addressText(e) {
  const parts = [];
  if (e.techAddr) parts.push(`Techniker ${e.techAddr}`);
  if (e.agentAddr) parts.push(`Kunde ${e.agentAddr}`);
  return parts.join(', ') || '–';
}

function row(e) {
  return h(
    'tr',
    {},
    h('td', {}, KINDS[e.kind] ?? e.kind),
    h('td', {}, e.tech || '–'),
    targetCell(e),
    h('td', {}, consentText(e)),
    h('td', {}, formatTime(e.started)),
    h('td', {}, e.kind === 'session' ? (e.ended === null ? 'läuft' : formatTime(e.ended)) : '–'),
    h('td', {}, reasonText(e)),
    h('td', {}, addressText(e)),
  );
}

export class AuditView {
  constructor(link) {
    this.link = link;
    this.table = h('tbody');
    this.kind = h('select', {}, h('option', { value: '' }, 'Alle Arten'), Object.entries(KINDS).map(([k, t]) => h('option', { value: k }, t)));
    this.tech = h('input', { type: 'text', placeholder: 'Techniker', size: 12 });
    this.device = h('input', { type: 'text', placeholder: 'Geräte-ID', size: 14 });
    this.fromDate = h('input', { type: 'date', title: 'von (Tag)' });
    this.toDate = h('input', { type: 'date', title: 'bis (Tag)' });
    this.older = h('button', { type: 'button', hidden: true, onclick: () => this.loadOlder() }, 'Ältere Einträge');
    this.element = h(
      'section',
      { class: 'audit' },
      h('div', { class: 'section-head' }, h('h2', {}, 'Protokoll'), h('button', { type: 'button', onclick: () => this.load() }, 'Aktualisieren')),
      h(
        'form',
        {
          class: 'audit-filter',
          onsubmit: (ev) => {
            ev.preventDefault();
            this.load();
          },
        },
        this.kind,
        this.tech,
        this.device,
        this.fromDate,
        this.toDate,
        h('button', { type: 'submit' }, 'Filtern'),
      ),
      h(
        'table',
        { class: 'list' },
        h('thead', {}, h('tr', {}, ['Art', 'Techniker', 'Ziel', 'Zustimmung', 'Beginn', 'Ende', 'Grund', 'Adressen'].map((t) => h('th', {}, t)))),
        this.table,
      ),
      this.older,
    );
  }

  filter() {
    return { kind: this.kind.value, tech: this.tech.value, device: this.device.value, fromDate: this.fromDate.value, toDate: this.toDate.value };
  }

  async load() {
    this.shown = this.filter();
    const reply = await this.link.request(auditRequest(this.shown));
    fill(this.table, reply.entries.map(row));
    this.page(reply);
  }

  // The next page of the same filter, below what is shown.
  async loadOlder() {
    const reply = await this.link.request(auditRequest(this.shown, this.lastId));
    this.table.append(...reply.entries.map(row));
    this.page(reply);
  }

  page(reply) {
    if (reply.entries.length) this.lastId = reply.entries[reply.entries.length - 1].id;
    this.older.hidden = !reply.more;
  }
}
