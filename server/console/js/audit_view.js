// The audit log: sessions with technician, device or code, consent, start,
// acceptance, end, reason and both parties' addresses; logins, installations,
// restarts, device removals, tokens and account changes.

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

function addressText(e) {
  const parts = [];
  if (e.techAddr) parts.push(`Techniker ${e.techAddr}`);
  if (e.agentAddr) parts.push(`Kunde ${e.agentAddr}`);
  return parts.join(', ') || '–';
}

export class AuditView {
  constructor(link) {
    this.link = link;
    this.table = h('tbody');
    this.element = h(
      'section',
      { class: 'audit' },
      h('div', { class: 'section-head' }, h('h2', {}, 'Protokoll'), h('button', { type: 'button', onclick: () => this.load() }, 'Aktualisieren')),
      h(
        'table',
        { class: 'list' },
        h('thead', {}, h('tr', {}, ['Art', 'Techniker', 'Ziel', 'Zustimmung', 'Beginn', 'Ende', 'Grund', 'Adressen'].map((t) => h('th', {}, t)))),
        this.table,
      ),
    );
  }

  async load() {
    const reply = await this.link.request({ type: 'audit', limit: 200 });
    fill(
      this.table,
      reply.entries.map((e) =>
        h(
          'tr',
          {},
          h('td', {}, KINDS[e.kind] ?? e.kind),
          h('td', {}, e.tech || '–'),
          targetCell(e),
          h('td', {}, consentText(e)),
          h('td', {}, formatTime(e.started)),
          h('td', {}, e.kind === 'session' ? (e.ended === null ? 'läuft' : formatTime(e.ended)) : '–'),
          h('td', {}, e.reason),
          h('td', {}, addressText(e)),
        ),
      ),
    );
  }
}
