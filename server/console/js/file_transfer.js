// Files between the technician and the customer over the session's "file"
// channel.
//
// The channel carries JSON text messages ("begin", "end", "done", "get") and
// binary pieces: a file id of 4 bytes, big-endian, then the next bytes of
// that file. Files move in batches named by their sender.
//
// Sending: every entry of a batch gets a "begin" (files with ids 1, 2, 3, …;
// empty folders with id 0 and size -1), a file's content follows in pieces
// of 16,384 bytes and its "end"; a "done" closes the batch, and the agent
// puts it on the customer's clipboard (and pastes it when asked). The
// channel's queue is kept below a high-water mark, waiting on its
// "bufferedamountlow" event, and a file is read from its Blob a slice at a
// time, so memory stays flat whatever the file's size.
//
// Receiving: the agent announces the files the customer copied with
// "clip-files" on the control channel; fetch() asks for such a batch with
// "get" and gathers the agent's "begin", pieces and "end" into Blobs until
// its "done".

export const PIECE_SIZE = 16384;
const ID_BYTES = 4;
const ID_NONE = 0; // folders carry no content
const READ_SIZE = 1 << 20; // bytes read from a Blob at once
const PROGRESS_STEP = 1 << 18; // report progress at most every 256 KiB
const CONSOLIDATE = 4 << 20; // received pieces are folded into a Blob this often

// Chromium closes a channel whose queue exceeds 16 MiB; a few MiB keep a
// loopback or LAN link busy.
const DEFAULT_HIGH_WATER = 4 << 20;
const DEFAULT_LOW_WATER = 1 << 20;

export const CHANNEL_CLOSED = 'Dateikanal geschlossen';
export const CANCELLED = 'Übertragung abgebrochen';

// A batch identifier like the agent's: 12 lowercase hexadecimal characters.
export function randomBatchId() {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The entries of a file list as send() takes them: the name below the batch
// root (a folder pick gives webkitRelativePath) and the File as its Blob.
export function entriesFromFiles(files) {
  return Array.from(files, (f) => ({ name: f.webkitRelativePath || f.name, blob: f }));
}

// One binary message: the id, big-endian, then `bytes`.
export function encodePiece(id, bytes) {
  const msg = new Uint8Array(ID_BYTES + bytes.length);
  new DataView(msg.buffer).setUint32(0, id >>> 0, false);
  msg.set(bytes, ID_BYTES);
  return msg;
}

// The id of a binary message, or null when it is too short to carry one.
export function pieceId(data) {
  if (data.byteLength < ID_BYTES) return null;
  return new DataView(data).getUint32(0, false);
}

export class FileTransfer {
  // `channel`: the RTCDataChannel labelled "file". Its messages must be
  // handed to onMessage(); control messages may go to handleControl().
  constructor(channel, { highWater = DEFAULT_HIGH_WATER, lowWater = DEFAULT_LOW_WATER } = {}) {
    this.channel = channel;
    this.highWater = highWater;
    channel.binaryType = 'arraybuffer';
    channel.bufferedAmountLowThreshold = lowWater;
    this.offer = null; // the latest "clip-files" announcement
    this.onOffer = null; // called with each announcement
    this.rx = null; // the fetch being received
    this.fetchQueue = Promise.resolve(); // fetches run one after the other
    channel.addEventListener('close', () => this.failFetch(new Error(CHANNEL_CLOSED)));
  }

  // One message of the control channel (parsed). Takes "clip-files" and
  // answers whether it was one.
  handleControl(msg) {
    if (msg?.t !== 'clip-files') return false;
    this.offer = {
      batch: String(msg.batch ?? ''),
      count: Number(msg.count ?? 0),
      size: Number(msg.size ?? 0),
      names: Array.isArray(msg.names) ? msg.names.map(String) : [],
      auto: msg.auto === true,
    };
    this.onOffer?.(this.offer);
    return true;
  }

  // One message of the file channel: a string or an ArrayBuffer.
  onMessage(data) {
    if (typeof data === 'string') {
      let msg;
      try {
        msg = JSON.parse(data);
      } catch {
        return;
      }
      if (msg && typeof msg === 'object') this.onText(msg);
      return;
    }
    if (data instanceof ArrayBuffer) this.onPiece(data);
  }

  // Sends one batch. `entries`: [{name, blob}] for files, [{name, directory:
  // true}] for empty folders; names are relative, parts separated by "/".
  // Options: batch (made up when absent), paste and ctrl (passed on with
  // "done"), onProgress({batch, sent, total, name, fileSent, fileSize}),
  // signal (an AbortSignal). Resolves with {batch, files, bytes} once every
  // message is handed to the channel.
  async send(entries, { batch = randomBatchId(), paste = false, ctrl = false, onProgress = null, signal = null } = {}) {
    const total = entries.reduce((n, e) => n + (e.directory ? 0 : e.blob.size), 0);
    let sent = 0;
    let lastReport = -PROGRESS_STEP;
    let nextId = 1;
    const report = (name, fileSent, fileSize, force) => {
      if (!onProgress || (!force && sent - lastReport < PROGRESS_STEP)) return;
      lastReport = sent;
      onProgress({ batch, sent, total, name, fileSent, fileSize });
    };

    for (const entry of entries) {
      this.checkSendable(signal);
      if (entry.directory) {
        this.sendJSON({ t: 'begin', id: ID_NONE, name: entry.name, size: -1, batch });
        continue;
      }
      const id = nextId++;
      const size = entry.blob.size;
      this.sendJSON({ t: 'begin', id, name: entry.name, size, batch });
      let fileSent = 0;
      for (let offset = 0; offset < size; offset += READ_SIZE) {
        const slice = new Uint8Array(await entry.blob.slice(offset, offset + READ_SIZE).arrayBuffer());
        for (let at = 0; at < slice.length; at += PIECE_SIZE) {
          if (this.channel.bufferedAmount > this.highWater) await this.drained(signal);
          this.checkSendable(signal);
          const piece = slice.subarray(at, at + PIECE_SIZE);
          this.channel.send(encodePiece(id, piece));
          fileSent += piece.length;
          sent += piece.length;
        }
        report(entry.name, fileSent, size, false);
      }
      this.sendJSON({ t: 'end', id });
      report(entry.name, fileSent, size, true);
    }
    this.checkSendable(signal);
    this.sendJSON({ t: 'done', batch, paste, ctrl });
    return { batch, files: nextId - 1, bytes: sent };
  }

  // Fetches the batch the agent offered. Options: total (the announced
  // size, for progress), onProgress({batch, received, total, name,
  // fileReceived, fileSize}), signal. Resolves with {batch, files: [{id,
  // name, size, blob, complete}], folders: [name]}, where complete is false
  // for a file that arrived shorter than announced; rejects with the
  // agent's error (e.g. "Angebot nicht mehr gültig") or when the channel
  // closes.
  fetch(batch, { total = 0, onProgress = null, signal = null } = {}) {
    const run = () => this.fetchOne(batch, total, onProgress, signal);
    const result = this.fetchQueue.then(run, run);
    this.fetchQueue = result.catch(() => {});
    return result;
  }

  fetchOne(batch, total, onProgress, signal) {
    return new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(new Error(CANCELLED));
        return;
      }
      if (this.channel.readyState !== 'open') {
        reject(new Error(CHANNEL_CLOSED));
        return;
      }
      const onAbort = () => this.failFetch(new Error(CANCELLED));
      signal?.addEventListener('abort', onAbort);
      this.rx = {
        batch,
        total,
        onProgress,
        received: 0,
        lastReport: 0,
        open: new Map(), // id -> {name, size, received, blobs, parts, partBytes}
        files: [],
        folders: [],
        resolve,
        reject,
        release: () => signal?.removeEventListener('abort', onAbort),
      };
      this.sendJSON({ t: 'get', batch });
    });
  }

  // ---- receiving ------------------------------------------------------------

  onText(msg) {
    const rx = this.rx;
    if (!rx) return;
    if (msg.t === 'begin') {
      if (msg.batch !== rx.batch) return;
      const name = String(msg.name ?? '');
      const size = Number(msg.size ?? 0);
      if (size < 0) {
        rx.folders.push(name);
        return;
      }
      rx.open.set(msg.id >>> 0, { id: msg.id >>> 0, name, size, received: 0, blobs: [], parts: [], partBytes: 0 });
    } else if (msg.t === 'end') {
      const file = rx.open.get(msg.id >>> 0);
      if (!file) return;
      rx.open.delete(file.id);
      rx.files.push(finishFile(file));
      this.reportFetch(file, true);
    } else if (msg.t === 'done') {
      if (msg.batch !== rx.batch) return;
      if (msg.error) {
        this.failFetch(new Error(String(msg.error)));
        return;
      }
      // An "end" that never came leaves its file short, but not lost.
      for (const file of rx.open.values()) rx.files.push(finishFile(file));
      this.rx = null;
      rx.release();
      rx.resolve({ batch: rx.batch, files: rx.files, folders: rx.folders });
    }
  }

  onPiece(data) {
    const id = pieceId(data);
    const file = id === null ? null : this.rx?.open.get(id);
    if (!file) return;
    const bytes = new Uint8Array(data, ID_BYTES);
    file.parts.push(bytes);
    file.partBytes += bytes.length;
    file.received += bytes.length;
    this.rx.received += bytes.length;
    // Folding the pieces into a Blob lets the browser keep large files
    // outside the script's heap.
    if (file.partBytes >= CONSOLIDATE) foldParts(file);
    this.reportFetch(file, false);
  }

  reportFetch(file, force) {
    const rx = this.rx;
    if (!rx?.onProgress || (!force && rx.received - rx.lastReport < PROGRESS_STEP)) return;
    rx.lastReport = rx.received;
    rx.onProgress({
      batch: rx.batch,
      received: rx.received,
      total: rx.total,
      name: file.name,
      fileReceived: file.received,
      fileSize: file.size,
    });
  }

  failFetch(err) {
    const rx = this.rx;
    if (!rx) return;
    this.rx = null;
    rx.release();
    rx.reject(err);
  }

  // ---- sending --------------------------------------------------------------

  sendJSON(msg) {
    if (this.channel.readyState !== 'open') throw new Error(CHANNEL_CLOSED);
    this.channel.send(JSON.stringify(msg));
  }

  checkSendable(signal) {
    if (signal?.aborted) throw new Error(CANCELLED);
    if (this.channel.readyState !== 'open') throw new Error(CHANNEL_CLOSED);
  }

  // Resolves once the channel's queue has fallen to its low-water mark.
  drained(signal) {
    const channel = this.channel;
    return new Promise((resolve, reject) => {
      let settled = false;
      const finish = (err) => {
        if (settled) return;
        settled = true;
        channel.removeEventListener('bufferedamountlow', onLow);
        channel.removeEventListener('close', onClose);
        signal?.removeEventListener('abort', onAbort);
        if (err) reject(err);
        else resolve();
      };
      const onLow = () => finish(null);
      const onClose = () => finish(new Error(CHANNEL_CLOSED));
      const onAbort = () => finish(new Error(CANCELLED));
      channel.addEventListener('bufferedamountlow', onLow);
      channel.addEventListener('close', onClose);
      signal?.addEventListener('abort', onAbort);
      // The event fires only on the way down: the queue may have drained
      // before the listener was in place.
      if (channel.readyState !== 'open') onClose();
      else if (signal?.aborted) onAbort();
      else if (channel.bufferedAmount <= channel.bufferedAmountLowThreshold) onLow();
    });
  }
}

function foldParts(file) {
  if (file.parts.length === 0) return;
  file.blobs.push(new Blob(file.parts));
  file.parts = [];
  file.partBytes = 0;
}

function finishFile(file) {
  foldParts(file);
  return {
    id: file.id,
    name: file.name,
    size: file.size,
    blob: new Blob(file.blobs),
    complete: file.received === file.size,
  };
}
