// Notices that the direct connection to the customer cannot be made: the
// ICE state "failed", or no connection within a few seconds after the
// customer's answer. Between two networks that allow no direct path only a
// TURN relay helps, and the browser alone would take half a minute to give
// up. No DOM and no WebRTC here: the peer reports, the session tab acts.

export const NO_ROUTE_AFTER_MS = 8000;

export class ConnectionWatch {
  // `onNoRoute(why)` is called at most once; why: "failed" or "timeout".
  // `timers` stands in for setTimeout/clearTimeout in tests.
  constructor(onNoRoute, { limitMs = NO_ROUTE_AFTER_MS, timers = globalThis } = {}) {
    this.onNoRoute = onNoRoute;
    this.limitMs = limitMs;
    this.timers = timers;
    this.timer = null;
    this.done = false;
  }

  // The customer's answer is applied: checks run from now on.
  answered() {
    if (this.done || this.timer !== null) return;
    this.timer = this.timers.setTimeout(() => this.give('timeout'), this.limitMs);
  }

  // The peer connection's ICE connection state changed.
  iceState(state) {
    if (state === 'connected' || state === 'completed') this.stop();
    else if (state === 'failed') this.give('failed');
  }

  stop() {
    this.done = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  give(why) {
    if (this.done) return;
    this.stop();
    this.onNoRoute(why);
  }
}
