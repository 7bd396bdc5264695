// The clipboard part of a session: fetch the customer's clipboard text, send
// a text there (and paste it), and, while "Automatisch vom Kunden" is on,
// take what the customer copies. The browser's own clipboard is written
// where it lets the page (a secure context with permission); the text field
// works everywhere.
//
// Text goes to a customer only by the technician's button press, never by
// itself: the technician's clipboard holds whatever was copied elsewhere (a
// password manager entry, another customer's text), and one console serves
// several customers.

import { ClipAnswers } from './clip_answers.js';
import { h } from './dom.js';

export class ClipboardPanel {
  // `sendControl(msg)` gives false when the session is not ready; `note(text)`
  // shows a message in the session.
  constructor(sendControl, note) {
    this.sendControl = sendControl;
    this.note = note;
    this.answers = new ClipAnswers();
    this.text = h('textarea', { class: 'clip-text', rows: 4, placeholder: 'Text der Zwischenablage', spellcheck: false });
    this.auto = h('input', { type: 'checkbox', checked: false, onchange: () => this.setAuto(this.auto.checked) });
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
      h('label', { class: 'check', title: 'Was der Kunde kopiert, erscheint hier und in Ihrer Zwischenablage' }, this.auto, 'Automatisch vom Kunden'),
    );
  }

  // The agent's clipboard watch starts switched on; switch it off once the
  // session runs unless the technician asked for it.
  sessionStarted() {
    if (!this.auto.checked) this.sendControl({ t: 'clip-sync', v: 0 });
  }

  setAuto(on) {
    this.sendControl({ t: 'clip-sync', v: on ? 1 : 0 });
    this.note(on ? 'Was der Kunde kopiert, wird automatisch übernommen.' : 'Automatische Übernahme der Zwischenablage aus.');
  }

  fetch() {
    if (!this.sendControl({ t: 'clip-get' })) {
      this.note('Die Sitzung ist noch nicht bereit.');
      return;
    }
    this.answers.asked();
  }

  async put(paste) {
    const text = this.text.value;
    if (!text) {
      this.note('Die Zwischenablage im Feld ist leer.');
      return;
    }
    if (!this.sendControl({ t: 'clip-set', text, paste })) this.note('Die Sitzung ist noch nicht bereit.');
  }

  // A "clip" message of the agent: the answer to "Vom Kunden holen" or, with
  // auto, a copy the customer made; anything else is dropped.
  async received(msg) {
    const text = typeof msg.text === 'string' ? msg.text : '';
    if (!this.answers.takes(msg, this.auto.checked)) return;
    this.text.value = text;
    const local = await writeLocal(text);
    if (msg.auto) this.note(local ? 'Der Kunde hat Text kopiert – auch hier in der Zwischenablage.' : 'Der Kunde hat Text kopiert.');
    else this.note(local ? 'Zwischenablage des Kunden übernommen.' : 'Zwischenablage des Kunden geholt.');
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
