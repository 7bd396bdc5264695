// The technician's side of the end-to-end measurements (bench/e2e.mjs): the
// console's own screen view on the test peer, with window.perf as the
// driver's handle. Frames count when the view has drawn them.

import { ScreenView } from '/server/console/js/screen_view.js';
import { TestPeer, until } from '/tests/e2e/pages/test_peer.js';

const peer = new TestPeer();
const state = {
  offerAt: 0, // when the offer left for the agent
  drawnAt: [], // when each frame was drawn
  arrived: 0, // bytes of the "screen" channel so far
};

const plainSend = peer.send.bind(peer);
peer.send = (obj) => {
  if (obj.type === 'offer' && !state.offerAt) state.offerAt = performance.now();
  plainSend(obj);
};

function setupChannels(channels) {
  const view = new ScreenView(document.getElementById('screen'), (text) => peer.sendOn('control', text));
  view.onFrame = () => state.drawnAt.push(performance.now());
  channels.screen.onmessage = (e) => {
    state.arrived += e.data.byteLength;
    view.onMessage(e.data);
  };
}

window.perf = {
  connect: () => peer.connect(setupChannels),
  waitOpen: (limitMs) => peer.waitOpen(limitMs),
  request: (obj, limitMs) => peer.request(obj, limitMs),
  sendControl: (msg) => peer.sendOn('control', JSON.stringify(msg)),

  // Milliseconds from the offer to the first frame drawn.
  async firstPicture(limitMs) {
    await until(() => state.drawnAt.length > 0, 'erstes Bild', limitMs);
    return state.drawnAt[0] - state.offerAt;
  },

  // Frames drawn and bytes arrived during the next `ms`, per second.
  async drawing(ms) {
    const start = performance.now();
    const frames = state.drawnAt.length;
    const bytes = state.arrived;
    await new Promise((r) => setTimeout(r, ms));
    const seconds = (performance.now() - start) / 1000;
    return { fps: (state.drawnAt.length - frames) / seconds, bytesPerS: (state.arrived - bytes) / seconds };
  },

  close: () => peer.close(),
};
