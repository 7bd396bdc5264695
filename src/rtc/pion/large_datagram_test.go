package main

import (
	"net"
	"testing"
	"time"

	"github.com/pion/transport/v2"
	"github.com/pion/transport/v2/stdnet"
	"github.com/pion/webrtc/v3"
)

// doublingNet sends every larger DTLS application-data datagram with its
// record twice, as a peer that packs several records into one datagram
// does: over 1460 bytes, valid, and the copy is dropped as a replay.
type doublingNet struct{ bufferedNet }

func (n doublingNet) ListenUDP(network string, addr *net.UDPAddr) (transport.UDPConn, error) {
	conn, err := n.bufferedNet.ListenUDP(network, addr)
	return doublingConn{conn}, err
}

type doublingConn struct{ transport.UDPConn }

func (c doublingConn) WriteTo(p []byte, addr net.Addr) (int, error) {
	const dtlsApplicationData = 23
	if len(p) < 800 || p[0] != dtlsApplicationData {
		return c.UDPConn.WriteTo(p, addr)
	}
	if _, err := c.UDPConn.WriteTo(append(append([]byte{}, p...), p...), addr); err != nil {
		return 0, err
	}
	return len(p), nil
}

func doublingPeer(t *testing.T) *webrtc.PeerConnection {
	std, err := stdnet.NewNet()
	if err != nil {
		t.Fatal(err)
	}
	s := settings(true)
	s.SetNet(doublingNet{bufferedNet{std}})
	pc, err := webrtc.NewAPI(webrtc.WithSettingEngine(s)).NewPeerConnection(webrtc.Configuration{})
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { _ = pc.Close() })
	return pc
}

// Datagrams above the demux's former 1460 bytes arrive: a channel carrying
// 60 kB messages delivers all of them (a cut datagram would be lost on
// every retransmission and stall the channel). Needs lo.
func TestDatagramsLargerThanEthernetArrive(t *testing.T) {
	offerer, answerer := doublingPeer(t), doublingPeer(t)
	const messages, size = 16, 60000
	received := make(chan int, messages)
	dc := openChannel(t, offerer, answerer, "file", func(m webrtc.DataChannelMessage) { received <- len(m.Data) })
	for i := 0; i < messages; i++ {
		if err := dc.Send(make([]byte, size)); err != nil {
			t.Fatal(err)
		}
	}
	deadline := time.After(30 * time.Second)
	for i := 0; i < messages; i++ {
		select {
		case n := <-received:
			if n != size {
				t.Fatalf("message of %d bytes, want %d", n, size)
			}
		case <-deadline:
			t.Fatalf("%d of %d messages arrived", i, messages)
		}
	}
}

// openChannel connects the pair and gives the offerer's open channel
// `label`; the answerer hands what arrives on it to `onMessage`.
func openChannel(t *testing.T, offerer, answerer *webrtc.PeerConnection, label string,
	onMessage func(webrtc.DataChannelMessage)) *webrtc.DataChannel {
	answerer.OnDataChannel(func(dc *webrtc.DataChannel) { dc.OnMessage(onMessage) })
	dc, err := offerer.CreateDataChannel(label, nil)
	if err != nil {
		t.Fatal(err)
	}
	opened := make(chan struct{})
	dc.OnOpen(func() { close(opened) })
	connect(t, offerer, answerer)
	select {
	case <-opened:
	case <-time.After(20 * time.Second):
		t.Fatal("the channel did not open")
	}
	return dc
}

// connect exchanges complete descriptions, candidates included.
func connect(t *testing.T, offerer, answerer *webrtc.PeerConnection) {
	describe := func(pc *webrtc.PeerConnection, desc webrtc.SessionDescription, err error) webrtc.SessionDescription {
		if err != nil {
			t.Fatal(err)
		}
		gathered := webrtc.GatheringCompletePromise(pc)
		if err := pc.SetLocalDescription(desc); err != nil {
			t.Fatal(err)
		}
		<-gathered
		return *pc.LocalDescription()
	}
	offer, err := offerer.CreateOffer(nil)
	offer = describe(offerer, offer, err)
	if err := answerer.SetRemoteDescription(offer); err != nil {
		t.Fatal(err)
	}
	answer, err := answerer.CreateAnswer(nil)
	answer = describe(answerer, answer, err)
	if err := offerer.SetRemoteDescription(answer); err != nil {
		t.Fatal(err)
	}
}
