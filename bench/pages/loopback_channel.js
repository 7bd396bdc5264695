// The browser's own data channel, as the reference for the agent's: two peer
// connections in one page, connected over loopback, one ordered channel
// between them, fed the way the agent feeds its channels.

// Sends `bytes` in messages of `size` bytes, waiting while more than
// `highWater` bytes are queued. Gives {bytes, ms, mbPerS}, timed from the
// first message sent to the last one received.
export async function loopbackThroughput(bytes, { size = 16388, highWater = 4 << 20, limitMs = 120000 } = {}) {
  const a = new RTCPeerConnection({ iceServers: [] });
  const b = new RTCPeerConnection({ iceServers: [] });
  const deadline = (what) =>
    new Promise((_, reject) => setTimeout(() => reject(new Error(`Zeitüberschreitung: ${what}`)), limitMs));
  try {
    const relay = (to) => (e) => {
      if (e.candidate && e.candidate.candidate) to.addIceCandidate(e.candidate).catch(() => {});
    };
    a.onicecandidate = relay(b);
    b.onicecandidate = relay(a);
    const tx = a.createDataChannel('bezug', { ordered: true });
    const rxOpen = new Promise((resolve) => {
      b.ondatachannel = (e) => resolve(e.channel);
    });
    const txOpen = new Promise((resolve) => {
      tx.onopen = resolve;
    });
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    const rx = await Promise.race([rxOpen, deadline('Kanal öffnet nicht')]);
    await Promise.race([txOpen, deadline('Kanal öffnet nicht')]);

    rx.binaryType = 'arraybuffer';
    let got = 0;
    const received = new Promise((resolve) => {
      rx.onmessage = (e) => {
        got += e.data.byteLength;
        if (got >= bytes) resolve(performance.now());
      };
    });
    tx.bufferedAmountLowThreshold = highWater;
    const message = new Uint8Array(size).fill(0xa5);
    const start = performance.now();
    for (let sent = 0; sent < bytes; sent += size) {
      if (tx.bufferedAmount > highWater) {
        await new Promise((resolve) => tx.addEventListener('bufferedamountlow', resolve, { once: true }));
      }
      tx.send(message.subarray(0, Math.min(size, bytes - sent)));
    }
    const end = await Promise.race([received, deadline(`${got} von ${bytes} Bytes`)]);
    const ms = end - start;
    return { bytes, ms, mbPerS: bytes / 1e6 / (ms / 1000) };
  } finally {
    a.close();
    b.close();
  }
}
