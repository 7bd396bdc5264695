// The console's WebSocket to the server ("/ws/console"): requests carry an
// id and resolve with the reply that carries it back; everything else the
// server pushes (device changes, session signalling, session ends) goes to
// the listeners of its "type". The socket is opened again after a loss,
// unless the server refused the login.

const REQUEST_LIMIT_MS = 20000;
const RECONNECT_MS = [1000, 2000, 5000, 10000];

export class ServerLink {
  constructor(url = defaultUrl()) {
    this.url = url;
    this.ws = null;
    this.nextId = 1;
    this.pending = new Map(); // id -> {resolve, reject, timer}
    this.listeners = new Map(); // type -> Set of functions
    this.attempt = 0;
    this.closed = false;
    this.hello = null;
  }

  // Opens the socket; resolves with the server's "hello" once it is there.
  connect() {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(this.url);
      this.ws = ws;
      let greeted = false;
      ws.onmessage = (event) => {
        let msg;
        try {
          msg = JSON.parse(event.data);
        } catch {
          return;
        }
        if (!msg || typeof msg !== 'object') return;
        if (msg.type === 'hello' && !greeted) {
          greeted = true;
          this.attempt = 0;
          this.hello = msg;
          resolve(msg);
        }
        this.dispatch(msg);
      };
      ws.onclose = (event) => {
        this.failPending(new Error('Verbindung zum Server unterbrochen.'));
        if (!greeted) reject(new Error('Keine Verbindung zum Server.'));
        this.emit({ type: 'link-down', code: event.code });
        if (!this.closed && greeted) this.reconnectLater();
      };
    });
  }

  reconnectLater() {
    const wait = RECONNECT_MS[Math.min(this.attempt, RECONNECT_MS.length - 1)];
    this.attempt++;
    setTimeout(() => {
      if (this.closed) return;
      this.connect().then(
        () => this.emit({ type: 'link-up' }),
        () => {
          // A refused upgrade (logged out, server restarted) tells the app
          // to ask for the login again.
          this.emit({ type: 'link-refused' });
          if (!this.closed) this.reconnectLater();
        },
      );
    }, wait);
  }

  close() {
    this.closed = true;
    this.ws?.close();
  }

  get open() {
    return this.ws?.readyState === WebSocket.OPEN;
  }

  // Sends a message that expects no reply (signalling).
  send(msg) {
    if (!this.open) return false;
    this.ws.send(JSON.stringify(msg));
    return true;
  }

  // Sends a request; resolves with its reply, rejects with the server's
  // error text ({"type":"error"}) or when no reply comes.
  request(msg, limitMs = REQUEST_LIMIT_MS) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      if (!this.open) {
        reject(new Error('Keine Verbindung zum Server.'));
        return;
      }
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error('Der Server antwortet nicht.'));
      }, limitMs);
      this.pending.set(id, { resolve, reject, timer });
      this.ws.send(JSON.stringify({ ...msg, id }));
    });
  }

  // Calls `fn` with every pushed message of `type`; gives the function that
  // stops it.
  on(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type).add(fn);
    return () => this.listeners.get(type)?.delete(fn);
  }

  dispatch(msg) {
    if (msg.id !== undefined && this.pending.has(msg.id)) {
      const p = this.pending.get(msg.id);
      this.pending.delete(msg.id);
      clearTimeout(p.timer);
      if (msg.type === 'error') p.reject(new Error(msg.error || 'Fehler'));
      else p.resolve(msg);
      return;
    }
    this.emit(msg);
  }

  emit(msg) {
    for (const fn of this.listeners.get(msg.type) ?? []) fn(msg);
  }

  failPending(err) {
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.reject(err);
    }
    this.pending.clear();
  }
}

function defaultUrl() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/ws/console`;
}
