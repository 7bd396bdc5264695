// The clipboard part of a session: fetch the customer's clipboard text, send
// a text there (and paste it), and keep both clipboards in step while
// "Automatisch abgleichen" is on. The browser's own clipboard is used where
// it lets the page (a secure context with permission); the text field works
// everywhere.

import { h } from './dom.js';

export class ClipboardPanel {
  // `sendControl(msg)` gives false when the session is not ready; `note(text)`
  // shows a message in the session.
  constructor(sendControl, note) {
    this.sendControl = sendControl;
    this.note = note;
    this.lastSynced = null; // the text both sides are known to hold
    this.text = h('textarea', { class: 'clip-text', rows: 4, placeholder: 'Text der Zwischenablage', spellcheck: false });
    this.auto = h('input', { type: 'checkbox', checked: true, onchange: () => this.setAuto(this.auto.checked) });
    this.element = h(
      'section',
      { class: 'panel clipboard' },
      h('h3', {}, 'Zwischenablage'),
      this.text,
      h(
        'div',
        { class: 'button-row' },
        h('button', { type: 'button', onclick: () => this.fetch(), title: 'Text der Zwischenablage des Kunden holen' }, 'Vom Kunden holen'),
        h('button', { type: 'button', onclick: () => this.put(false), title: 'Text in die Zwischenablage des Kunden legen' }, 'Zum Kunden'),
        h('button', { type: 'button', onclick: () => this.put(true), title: 'In die Zwischenablage legen und beim Kunden einfügen' }, 'Einfügen beim Kunden'),
      ),
      h('label', { class: 'check' }, this.auto, 'Automatisch abgleichen'),
    );
  }

  // The agent's clipboard watch starts switched on; say so once the session
  // runs, in case the technician switched it off before.
  sessionStarted() {
    if (!this.auto.checked) this.sendControl({ t: 'clip-sync', v: 0 });
  }

  setAuto(on) {
    this.sendControl({ t: 'clip-sync', v: on ? 1 : 0 });
    this.note(on ? 'Zwischenablage wird automatisch abgeglichen.' : 'Automatischer Abgleich der Zwischenablage aus.');
  }

  fetch() {
    if (!this.sendControl({ t: 'clip-get' })) this.note('Die Sitzung ist noch nicht bereit.');
  }

  async put(paste) {
    const text = this.text.value;
    if (!text) {
      this.note('Die Zwischenablage im Feld ist leer.');
      return;
    }
    if (this.sendControl({ t: 'clip-set', text, paste })) this.lastSynced = text;
    else this.note('Die Sitzung ist noch nicht bereit.');
  }

  // A "clip" message of the agent: the answer to "Vom Kunden holen" or, with
  // auto, a copy the customer made.
  async received(msg) {
    const text = typeof msg.text === 'string' ? msg.text : '';
    if (msg.auto && !this.auto.checked) return;
    this.text.value = text;
    this.lastSynced = text;
    const local = await writeLocal(text);
    if (msg.auto) this.note(local ? 'Der Kunde hat Text kopiert – auch hier in der Zwischenablage.' : 'Der Kunde hat Text kopiert.');
    else this.note(local ? 'Zwischenablage des Kunden übernommen.' : 'Zwischenablage des Kunden geholt.');
  }

  // The technician returns to the customer's screen: a text copied here in
  // the meantime goes to the customer.
  async focusReturned() {
    if (!this.auto.checked) return;
    const text = await readLocal();
    if (text === null || text === '' || text === this.lastSynced) return;
    this.text.value = text;
    if (this.sendControl({ t: 'clip-set', text, paste: false })) this.lastSynced = text;
  }
}

async function writeLocal(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

async function readLocal() {
  try {
    return await navigator.clipboard.readText();
  } catch {
    return null;
  }
}
