// The file part of a session: files chosen here go to the customer (the
// agent puts them on the customer's clipboard), and files the customer
// copied are offered for download.

import { h, fill, formatBytes } from './dom.js';
import { FileTransfer, entriesFromFiles } from './file_transfer.js';

export class FilesPanel {
  // `note(text)` shows a message in the session.
  constructor(note) {
    this.note = note;
    this.transfer = null;
    this.picker = h('input', { type: 'file', multiple: true, hidden: true, onchange: () => this.sendPicked() });
    this.progress = h('div', { class: 'file-progress' });
    this.offer = h('div', { class: 'file-offer' });
    this.sendButton = h('button', { type: 'button', disabled: true, onclick: () => this.picker.click() }, 'Dateien senden …');
    this.element = h(
      'section',
      { class: 'panel files' },
      h('h3', {}, 'Dateien'),
      this.picker,
      h('div', { class: 'button-row' }, this.sendButton),
      this.progress,
      this.offer,
    );
  }

  // The "file" channel is open.
  attach(channel) {
    this.transfer = new FileTransfer(channel);
    this.transfer.onOffer = (offer) => this.showOffer(offer);
    this.sendButton.disabled = false;
  }

  onMessage(data) {
    this.transfer?.onMessage(data);
  }

  // A control message; true when it was the panel's ("clip-files").
  handleControl(msg) {
    return this.transfer ? this.transfer.handleControl(msg) : false;
  }

  detach() {
    this.sendButton.disabled = true;
    fill(this.offer);
  }

  async sendPicked() {
    const files = [...this.picker.files];
    this.picker.value = '';
    if (files.length === 0 || !this.transfer) return;
    const total = files.reduce((n, f) => n + f.size, 0);
    fill(this.progress, `Sende ${files.length} Datei(en), ${formatBytes(total)} …`);
    try {
      const done = await this.transfer.send(entriesFromFiles(files), {
        onProgress: (p) => fill(this.progress, `Sende ${p.name}: ${percent(p.sent, p.total)}`),
      });
      fill(this.progress);
      this.note(`${done.files} Datei(en) gesendet (${formatBytes(done.bytes)}); sie liegen beim Kunden in der Zwischenablage.`);
    } catch (err) {
      fill(this.progress);
      this.note(`Senden fehlgeschlagen: ${err.message || err}`);
    }
  }

  showOffer(offer) {
    const names = offer.names.slice(0, 5).join(', ') + (offer.names.length > 5 ? ', …' : '');
    fill(
      this.offer,
      h('p', {}, `Der Kunde hat ${offer.count} Datei(en) kopiert (${formatBytes(offer.size)}): `, h('span', { class: 'names' }, names)),
      h('button', { type: 'button', onclick: () => this.fetch(offer) }, 'Herunterladen'),
    );
  }

  async fetch(offer) {
    fill(this.offer);
    try {
      const got = await this.transfer.fetch(offer.batch, {
        total: offer.size,
        onProgress: (p) => fill(this.progress, `Empfange ${p.name}: ${percent(p.received, p.total)}`),
      });
      fill(this.progress);
      for (const file of got.files) saveBlob(file.blob, file.name.split('/').pop());
      const short = got.files.filter((f) => !f.complete).length;
      this.note(`${got.files.length} Datei(en) empfangen${short ? `, ${short} davon unvollständig` : ''}.`);
    } catch (err) {
      fill(this.progress);
      this.note(`Herunterladen fehlgeschlagen: ${err.message || err}`);
    }
  }
}

function percent(part, total) {
  return total > 0 ? `${Math.floor((100 * part) / total)} %` : formatBytes(part);
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = h('a', { href: url, download: name || 'Datei' });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}
