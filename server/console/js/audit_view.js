// The audit log: sessions with technician, device or code, start, end and
// reason; installations and restarts.

import { fill, formatTime, h } from './dom.js';

const KINDS = { session: 'Sitzung', install: 'Installation', reboot: 'Neustart' };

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
        h('thead', {}, h('tr', {}, ['Art', 'Techniker', 'Ziel', 'Beginn', 'Ende', 'Grund'].map((t) => h('th', {}, t)))),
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
          h('td', {}, e.target),
          h('td', {}, formatTime(e.started)),
          h('td', {}, e.kind === 'session' ? (e.ended === null ? 'läuft' : formatTime(e.ended)) : '–'),
          h('td', {}, e.reason),
        ),
      ),
    );
  }
}
