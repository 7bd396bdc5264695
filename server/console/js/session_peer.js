// The WebRTC side of one session: the peer connection to the agent, the five
// data channels the console opens, and the offer/answer/candidate exchange
// through the server. No DOM here; the session tab shows what it reports.

import { ConnectionWatch } from './connection_watch.js';

export const CHANNELS = ['screen', 'control', 'input', 'file', 'share'];

export class SessionPeer {
  // `signal(msg)` sends one signalling message ({type: "offer"|"ice", ...})
  // to the server for this session. Handlers (all optional):
  //   onControl(msg)        a parsed message of the "control" channel
  //   onScreen(data)        a binary message of the "screen" channel
  //   onFile(data)          a message of the "file" channel
  //   onOpen()              "screen" and "control" are both open
  //   onState(state)        the peer connection's state changed
  //   onNoRoute(why)        no direct connection could be made (connection_watch.js)
  //   onError(text)         a failure worth showing
  constructor(sessionId, iceServers, signal, handlers = {}) {
    this.sessionId = sessionId;
    this.iceServers = iceServers ?? [];
    this.signal = signal;
    this.h = handlers;
    this.pc = null;
    this.channels = {};
    this.remoteSet = false;
    this.heldCandidates = [];
    this.openReported = false;
    this.watch = new ConnectionWatch((why) => this.h.onNoRoute?.(why));
  }

  // Opens the channels and sends the offer.
  async start() {
    const pc = new RTCPeerConnection({ iceServers: this.iceServers });
    this.pc = pc;
    for (const label of CHANNELS) {
      const dc = pc.createDataChannel(label, { ordered: true });
      dc.binaryType = 'arraybuffer';
      dc.onopen = () => this.checkOpen();
      dc.onclose = () => this.h.onState?.(this.state());
      this.channels[label] = dc;
    }
    this.channels.screen.onmessage = (e) => this.h.onScreen?.(e.data);
    this.channels.file.onmessage = (e) => this.h.onFile?.(e.data);
    this.channels.control.onmessage = (e) => {
      const text = typeof e.data === 'string' ? e.data : new TextDecoder().decode(e.data);
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        return;
      }
      if (msg && typeof msg === 'object') this.h.onControl?.(msg);
    };
    pc.onicecandidate = (e) => {
      // The end of gathering comes as null or as an empty candidate.
      if (e.candidate && e.candidate.candidate) {
        this.signal({ type: 'ice', session: this.sessionId, candidate: e.candidate.toJSON() });
      }
    };
    pc.onconnectionstatechange = () => this.h.onState?.(this.state());
    pc.oniceconnectionstatechange = () => this.watch.iceState(pc.iceConnectionState);
    await pc.setLocalDescription(await pc.createOffer());
    this.signal({ type: 'offer', session: this.sessionId, sdp: pc.localDescription.toJSON() });
  }

  state() {
    return this.pc ? this.pc.connectionState : 'new';
  }

  async onAnswer(sdp) {
    if (!this.pc || this.remoteSet) return;
    try {
      await this.pc.setRemoteDescription(sdp);
      this.remoteSet = true;
      this.watch.answered();
      for (const c of this.heldCandidates.splice(0)) await this.addCandidate(c);
    } catch (err) {
      this.h.onError?.(`Antwort des Kunden unbrauchbar: ${err.message || err}`);
    }
  }

  async onCandidate(candidate) {
    if (!this.pc) return;
    if (!this.remoteSet) {
      this.heldCandidates.push(candidate);
      return;
    }
    await this.addCandidate(candidate);
  }

  async addCandidate(candidate) {
    try {
      await this.pc.addIceCandidate(candidate);
    } catch {
      // A candidate the browser cannot use is no reason to fail the session.
    }
  }

  checkOpen() {
    if (this.openReported) return;
    if (this.isOpen('screen') && this.isOpen('control')) {
      this.openReported = true;
      this.h.onOpen?.();
    }
  }

  isOpen(label) {
    return this.channels[label]?.readyState === 'open';
  }

  // Sends one control message; false when the channel is not open.
  sendControl(msg) {
    return this.sendText('control', JSON.stringify(msg));
  }

  sendInput(ev) {
    return this.sendText('input', JSON.stringify(ev));
  }

  sendText(label, text) {
    if (!this.isOpen(label)) return false;
    this.channels[label].send(text);
    return true;
  }

  close() {
    this.watch.stop();
    for (const dc of Object.values(this.channels)) {
      dc.onmessage = null;
      dc.onclose = null;
    }
    if (this.pc) {
      this.pc.onconnectionstatechange = null;
      this.pc.oniceconnectionstatechange = null;
      this.pc.onicecandidate = null;
      this.pc.close();
    }
  }
}
