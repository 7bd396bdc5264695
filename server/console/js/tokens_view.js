// Installation tokens: make one (with an optional validity and number of
// installations), hand its installer link to a customer, revoke it. A token
// is shown in full only right after it was made; the server keeps only a
// digest.

import { confirmAction, fill, formatTime, h, inform } from './dom.js';

const VALIDITY = [
  ['', 'unbegrenzt'],
  [3600, '1 Stunde'],
  [86400, '1 Tag'],
  [7 * 86400, '7 Tage'],
  [30 * 86400, '30 Tage'],
];

export class TokensView {
  constructor(link) {
    this.link = link;
    this.validity = h('select', {}, VALIDITY.map(([v, label]) => h('option', { value: v }, label)));
    // A forwarded installer link enrols whoever has it: by default one
    // computer, within a day.
    this.validity.value = String(86400);
    this.uses = h('input', { type: 'number', min: 1, max: 100000, placeholder: 'unbegrenzt', class: 'uses', value: '1' });
    this.created = h('div', { class: 'token-created' });
    this.table = h('tbody');
    this.element = h(
      'section',
      { class: 'tokens' },
      h(
        'form',
        { class: 'token-form', onsubmit: (e) => this.create(e) },
        h('h2', {}, 'Installationstoken'),
        h('p', { class: 'hint' }, 'Mit dem Installer eines Tokens richtet ein Computer den Fernwartungsdienst ein und erscheint danach dauerhaft unter „Geräte“.'),
        h(
          'div',
          { class: 'row' },
          h('label', {}, 'Gültig ', this.validity),
          h('label', {}, 'Installationen ', this.uses),
          h('button', { type: 'submit', class: 'primary' }, 'Token erstellen'),
        ),
      ),
      this.created,
      h(
        'table',
        { class: 'list' },
        h('thead', {}, h('tr', {}, ['Token', 'Erstellt', 'von', 'Gültig bis', 'Verwendet', 'Noch möglich', 'Zustand', ''].map((t) => h('th', {}, t)))),
        this.table,
      ),
    );
  }

  async load() {
    const reply = await this.link.request({ type: 'tokens' });
    fill(this.table, reply.tokens.map((t) => this.row(t)));
  }

  row(t) {
    const state = t.revoked ? 'widerrufen' : t.usable ? 'gültig' : 'abgelaufen';
    return h(
      'tr',
      { class: t.usable ? '' : 'inactive' },
      h('td', {}, h('code', {}, t.hint)),
      h('td', {}, formatTime(t.created)),
      h('td', {}, t.createdBy),
      h('td', {}, t.expires === null ? 'unbegrenzt' : formatTime(t.expires)),
      h('td', {}, String(t.used)),
      h('td', {}, t.usesLeft === null ? '∞' : String(t.usesLeft)),
      h('td', {}, state),
      h('td', { class: 'actions' }, t.usable ? h('button', { type: 'button', onclick: () => this.revoke(t) }, 'Widerrufen') : null),
    );
  }

  async create(event) {
    event.preventDefault();
    const msg = { type: 'token-create' };
    if (this.validity.value) msg.validFor = Number(this.validity.value);
    if (this.uses.value) msg.uses = Math.trunc(Number(this.uses.value));
    try {
      const made = await this.link.request(msg);
      const url = new URL(made.download, location.href).href;
      fill(
        this.created,
        h('p', {}, 'Neues Token – es wird nur jetzt vollständig angezeigt:'),
        h('p', {}, h('code', { class: 'token' }, made.token)),
        h('p', { class: 'token-limits' }, limitsText(made.record)),
        h('p', {}, 'Installer für den Kunden: ', h('a', { href: url }, url)),
        h('button', { type: 'button', onclick: () => copy(url) }, 'Link kopieren'),
      );
      await this.load();
    } catch (err) {
      await inform('Token nicht erstellt', err.message);
    }
  }

  async revoke(t) {
    const ok = await confirmAction('Token widerrufen?', `Mit Token ${t.hint} kann danach kein Computer mehr eingerichtet werden. Bereits eingerichtete Geräte bleiben.`, 'Widerrufen', { danger: true });
    if (!ok) return;
    try {
      await this.link.request({ type: 'token-revoke', token: t.id });
      await this.load();
    } catch (err) {
      await inform('Widerrufen nicht möglich', err.message);
    }
  }
}

// What the token still allows, in words.
function limitsText(t) {
  const uses = t.usesLeft === null ? 'beliebig viele Computer' : t.usesLeft === 1 ? 'einen Computer' : `${t.usesLeft} Computer`;
  const until = t.expires === null ? 'ohne Ablauf' : `bis ${formatTime(t.expires)}`;
  return `Richtet ${uses} ein, ${until}.`;
}

async function copy(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Without clipboard access the link stays selectable on the page.
  }
}
