package main

import (
	"errors"
	"net"
	"sync/atomic"
	"testing"
	"time"

	"github.com/pion/transport/v2"
	"github.com/pion/transport/v2/stdnet"
	"github.com/pion/webrtc/v3"
)

// silentNet drops every datagram it would send while mute is set, so the
// peer behind it acknowledges nothing.
type silentNet struct {
	bufferedNet
	mute *atomic.Bool
}

func (n silentNet) ListenUDP(network string, addr *net.UDPAddr) (transport.UDPConn, error) {
	conn, err := n.bufferedNet.ListenUDP(network, addr)
	return silentConn{conn, n.mute}, err
}

type silentConn struct {
	transport.UDPConn
	mute *atomic.Bool
}

func (c silentConn) WriteTo(p []byte, addr net.Addr) (int, error) {
	if c.mute.Load() {
		return len(p), nil
	}
	return c.UDPConn.WriteTo(p, addr)
}

// windowPair is a sender with one open channel to a peer that can stop
// acknowledging; received counts the bytes that peer got.
type windowPair struct {
	out      *sender
	ch       *channel
	mute     atomic.Bool
	received atomic.Int64
}

func newWindowPair(t *testing.T) *windowPair {
	w := &windowPair{out: newSender()}
	t.Cleanup(w.out.close)
	peer := func(mute *atomic.Bool) *webrtc.PeerConnection {
		std, err := stdnet.NewNet()
		if err != nil {
			t.Fatal(err)
		}
		s := settings(true)
		s.SetNet(silentNet{bufferedNet{std}, mute})
		pc, err := webrtc.NewAPI(webrtc.WithSettingEngine(s)).NewPeerConnection(webrtc.Configuration{})
		if err != nil {
			t.Fatal(err)
		}
		t.Cleanup(func() { _ = pc.Close() })
		return pc
	}
	offerer, answerer := peer(new(atomic.Bool)), peer(&w.mute)
	dc := openChannel(t, offerer, answerer, "control",
		func(m webrtc.DataChannelMessage) { w.received.Add(int64(len(m.Data))) })
	w.ch = &channel{dc: dc}
	w.out.add(w.ch)
	return w
}

// A peer that acknowledges nothing cannot make a channel queue without end:
// past its bound a send fails.
func TestSendQueueOfAChannelIsBounded(t *testing.T) {
	w := newWindowPair(t)
	w.mute.Store(true)
	message := make([]byte, 64<<10)
	sent := 0
	var err error
	for ; sent < 2*maxQueuedPerChannel/len(message); sent++ {
		if err = w.out.send(w.ch, message, true); err != nil {
			break
		}
	}
	if !errors.Is(err, errQueueFull) {
		t.Fatalf("%d messages of 64 KiB queued without an error", sent)
	}
	if queued := w.out.buffered(w.ch); queued > maxQueuedPerChannel+maxSendWindow {
		t.Fatalf("%d bytes held for the channel", queued)
	}
}

// Queued messages go out even when pion reports no acknowledgement crossing
// a threshold (one that came while the threshold was being set).
func TestQueueDrainsWithoutThresholdEvents(t *testing.T) {
	w := newWindowPair(t)
	w.out.mu.Lock()
	w.out.onLow = func() {}
	w.out.mu.Unlock()
	const messages, size = 64, 16 << 10
	message := make([]byte, size)
	for i := 0; i < messages; i++ {
		if err := w.out.send(w.ch, message, false); err != nil {
			t.Fatal(err)
		}
	}
	deadline := time.Now().Add(30 * time.Second)
	for w.received.Load() < messages*size {
		if time.Now().After(deadline) {
			t.Fatalf("%d of %d bytes arrived", w.received.Load(), messages*size)
		}
		time.Sleep(10 * time.Millisecond)
	}
}
