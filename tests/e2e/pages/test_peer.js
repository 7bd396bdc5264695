// The technician's end of one test session, shared by the test pages: the
// WebSocket to session_host (signalling and test requests) and the browser
// peer with the console's five data channels. Every wait here is bounded;
// the drivers add their own limits on top.

export const LABELS = ['screen', 'control', 'input', 'file', 'share'];

// Resolves with the first truthy value of `test`, polled every 10 ms.
export async function until(test, what, limitMs = 15000) {
  const end = performance.now() + limitMs;
  for (;;) {
    const v = test();
    if (v) return v;
    if (performance.now() > end) throw new Error(`Zeitüberschreitung: ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

export class TestPeer {
  constructor() {
    this.ws = null;
    this.pc = null;
    this.channels = {};
    this.control = []; // messages received on "control", parsed
    this.onControl = null; // called with each of them
    this.errors = [];
    this.startedAt = 0;
    this.helloAt = 0;
    this.answerApplied = false;
    this.answerSdp = '';
    this.agentCandidates = []; // as the agent sent them, before the browser saw them
    this.heldCandidates = []; // until the answer is in
    this.replies = new Map(); // request id -> resolve
    this.withBytes = null; // an answer waiting for the binary message that follows it
    this.nextId = 1;
  }

  // Opens the socket and the peer with its five channels and sends the
  // offer. `setup` gets the channels before the offer goes out, to install
  // its handlers; "control" is handled here.
  async connect(setup, limitMs = 60000) {
    this.startedAt = performance.now();
    const ws = new WebSocket(`ws://${location.host}/ws`);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    ws.onmessage = (e) => this.wsMessage(e);
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('WebSocket öffnet nicht')), limitMs);
      ws.onopen = () => {
        clearTimeout(timer);
        resolve();
      };
      ws.onerror = () => reject(new Error('WebSocket-Fehler'));
    });
    const pc = new RTCPeerConnection({ iceServers: [] });
    this.pc = pc;
    for (const label of LABELS) {
      const dc = pc.createDataChannel(label, { ordered: true });
      dc.binaryType = 'arraybuffer';
      this.channels[label] = dc;
    }
    this.channels.control.onmessage = (e) => {
      const text = typeof e.data === 'string' ? e.data : new TextDecoder().decode(e.data);
      const msg = JSON.parse(text);
      if (msg.t === 'hello' && !this.helloAt) this.helloAt = performance.now();
      this.control.push(msg);
      this.onControl?.(msg);
    };
    setup(this.channels);
    pc.onicecandidate = (e) => {
      // The end of gathering comes as null or as an empty candidate.
      if (e.candidate && e.candidate.candidate) this.send({ type: 'ice', candidate: e.candidate.toJSON() });
    };
    await pc.setLocalDescription(await pc.createOffer());
    this.send({ type: 'offer', sdp: pc.localDescription.toJSON() });
  }

  send(obj) {
    this.ws.send(JSON.stringify(obj));
  }

  wsMessage(event) {
    if (event.data instanceof ArrayBuffer) {
      const msg = this.withBytes;
      this.withBytes = null;
      if (msg) this.resolveReply({ ...msg, bytes: new Uint8Array(event.data) });
      return;
    }
    const msg = JSON.parse(event.data);
    if (msg.id !== undefined && this.replies.has(msg.id)) {
      if (msg.binary) this.withBytes = msg;
      else this.resolveReply(msg);
      return;
    }
    if (msg.type === 'answer') {
      this.answerSdp = msg.sdp.sdp;
      this.pc.setRemoteDescription(msg.sdp).then(
        async () => {
          this.answerApplied = true;
          for (const c of this.heldCandidates.splice(0)) await this.addCandidate(c);
        },
        (err) => this.errors.push(`Antwort: ${err}`),
      );
    } else if (msg.type === 'ice') {
      this.agentCandidates.push(msg.candidate);
      if (this.answerApplied) this.addCandidate(msg.candidate);
      else this.heldCandidates.push(msg.candidate);
    } else if (msg.type === 'error') {
      this.errors.push(msg.error);
    }
  }

  resolveReply(msg) {
    const resolve = this.replies.get(msg.id);
    this.replies.delete(msg.id);
    resolve?.(msg);
  }

  async addCandidate(c) {
    try {
      await this.pc.addIceCandidate(c);
    } catch (err) {
      this.errors.push(`Kandidat: ${err}`);
    }
  }

  // A test request to the host; resolves with its answer (with `bytes` when
  // the host sent bytes after it).
  request(obj, limitMs = 15000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.replies.delete(id);
        reject(new Error(`keine Antwort auf ${obj.type}`));
      }, limitMs);
      this.replies.set(id, (msg) => {
        clearTimeout(timer);
        resolve(msg);
      });
      this.send({ ...obj, id });
    });
  }

  sendOn(label, data) {
    const dc = this.channels[label];
    if (!dc || dc.readyState !== 'open') throw new Error(`Kanal ${label} nicht offen`);
    dc.send(data);
  }

  async waitOpen(limitMs) {
    await until(() => LABELS.every((l) => this.channels[l]?.readyState === 'open'), 'Kanäle offen', limitMs);
  }

  async hello(limitMs) {
    return until(() => this.control.find((m) => m.t === 'hello'), 'hello', limitMs);
  }

  // Where the connection stands.
  describe() {
    return {
      ws: this.ws?.readyState,
      connection: this.pc?.connectionState,
      ice: this.pc?.iceConnectionState,
      signaling: this.pc?.signalingState,
      channels: Object.fromEntries(LABELS.map((l) => [l, this.channels[l]?.readyState])),
      answerApplied: this.answerApplied,
      answerMids: [...this.answerSdp.matchAll(/^a=mid:(\S+)/gm)].map((m) => m[1]),
      agentCandidates: this.agentCandidates,
      errors: this.errors,
      hello: this.helloAt > 0,
      setupMs: this.helloAt ? this.helloAt - this.startedAt : null,
    };
  }

  close() {
    this.pc?.close();
    this.ws?.close();
  }
}
