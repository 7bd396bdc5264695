// "Meinen Bildschirm zeigen": the technician's screen, captured by the
// browser, goes to the customer as frames on the "share" channel. The agent
// is told with "share-start" first and "share-stop" at the end; a frame is
// encoded only after the previous one has been handed to the channel, so a
// slow link lowers the frame rate instead of piling frames up.

import { ShareEncoder, sendChunks } from './share_encoder.js';

export class ScreenShare {
  // `channel`: the "share" data channel; `sendControl(msg)` sends a control
  // message; `onEnded(reason)` is called once when sharing ends by itself
  // (the technician stopped it in the browser, or the channel closed).
  constructor(channel, sendControl, { fps = 5, quality = 0.7, onEnded = null } = {}) {
    this.channel = channel;
    this.sendControl = sendControl;
    this.fps = fps;
    this.encoder = new ShareEncoder({ quality });
    this.onEnded = onEnded;
    this.stream = null;
    this.video = null;
    this.running = false;
  }

  // Asks the browser for a screen or window; rejects when the technician
  // cancels the choice.
  async start() {
    this.stream = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: this.fps }, audio: false });
    const [track] = this.stream.getVideoTracks();
    track.addEventListener('ended', () => this.end('Freigabe im Browser beendet'));
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = this.stream;
    await video.play();
    this.video = video;
    this.running = true;
    this.sendControl({ t: 'share-start' });
    this.loop();
  }

  async loop() {
    const interval = 1000 / this.fps;
    while (this.running) {
      const started = performance.now();
      try {
        if (this.video.readyState >= 2) {
          const frame = await this.encoder.encode(this.video);
          if (frame && this.running) await sendChunks(this.channel, frame.chunks);
        }
      } catch (err) {
        this.end(err.message || String(err));
        return;
      }
      const rest = interval - (performance.now() - started);
      if (rest > 0) await new Promise((resolve) => setTimeout(resolve, rest));
    }
  }

  // Stops sharing at the technician's wish; the customer's viewer closes.
  stop() {
    if (!this.running) return;
    this.halt();
    this.sendControl({ t: 'share-stop' });
  }

  // The customer closed the viewer: capture stops, nothing more is sent.
  closedByCustomer() {
    if (!this.running) return;
    this.halt();
  }

  end(reason) {
    if (!this.running) return;
    this.stop();
    this.onEnded?.(reason);
  }

  halt() {
    this.running = false;
    for (const t of this.stream?.getTracks() ?? []) t.stop();
    if (this.video) this.video.srcObject = null;
  }
}
