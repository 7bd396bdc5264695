package main

import (
	"reflect"
	"testing"
	"time"

	"github.com/pion/webrtc/v3"
)

// A transport change as pion reports it.
type change struct {
	ice  webrtc.ICEConnectionState
	dtls webrtc.DTLSTransportState
}

func iceTo(s webrtc.ICEConnectionState) change  { return change{ice: s} }
func dtlsTo(s webrtc.DTLSTransportState) change { return change{dtls: s} }

const (
	iceChecking     = webrtc.ICEConnectionStateChecking
	iceConnected    = webrtc.ICEConnectionStateConnected
	iceDisconnected = webrtc.ICEConnectionStateDisconnected
	iceFailed       = webrtc.ICEConnectionStateFailed
	iceClosed       = webrtc.ICEConnectionStateClosed
	dtlsConnecting  = webrtc.DTLSTransportStateConnecting
	dtlsConnected   = webrtc.DTLSTransportStateConnected
	dtlsFailed      = webrtc.DTLSTransportStateFailed
	dtlsClosed      = webrtc.DTLSTransportStateClosed
)

func TestConnStateOrdersOfTransportChanges(t *testing.T) {
	cases := []struct {
		name    string
		changes []change
		want    []string
	}{
		{"in order", []change{iceTo(iceChecking), iceTo(iceConnected), dtlsTo(dtlsConnecting), dtlsTo(dtlsConnected)},
			[]string{"connecting", "connected"}},
		// ICE starts each change on a goroutine: "checking" may come last.
		{"late checking after connected",
			[]change{iceTo(iceConnected), dtlsTo(dtlsConnecting), dtlsTo(dtlsConnected), iceTo(iceChecking)},
			[]string{"connecting", "connected"}},
		{"late checking before dtls",
			[]change{iceTo(iceConnected), iceTo(iceChecking), dtlsTo(dtlsConnecting), dtlsTo(dtlsConnected)},
			[]string{"connecting", "connected"}},
		{"dtls reported before ice",
			[]change{iceTo(iceChecking), dtlsTo(dtlsConnecting), dtlsTo(dtlsConnected), iceTo(iceConnected)},
			[]string{"connecting", "connected"}},
		{"reconnects after disconnected",
			[]change{iceTo(iceConnected), dtlsTo(dtlsConnected), iceTo(iceDisconnected), iceTo(iceConnected)},
			[]string{"connecting", "connected", "disconnected", "connected"}},
		{"failed is final",
			[]change{iceTo(iceConnected), dtlsTo(dtlsConnected), iceTo(iceFailed), iceTo(iceChecking), iceTo(iceConnected)},
			[]string{"connecting", "connected", "failed"}},
		{"closed may follow failed",
			[]change{iceTo(iceChecking), dtlsTo(dtlsFailed), iceTo(iceConnected), dtlsTo(dtlsClosed), iceTo(iceClosed)},
			[]string{"connecting", "failed", "closed"}},
		{"closed is final",
			[]change{iceTo(iceConnected), dtlsTo(dtlsConnected), iceTo(iceClosed), iceTo(iceFailed), dtlsTo(dtlsConnected)},
			[]string{"connecting", "connected", "closed"}},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			s := newConnState()
			var got []string
			for _, c := range tc.changes {
				if c.ice != 0 {
					s.iceChanged(c.ice)
				} else {
					s.dtlsChanged(c.dtls)
				}
			}
			for _, state := range s.pending {
				got = append(got, state.String())
			}
			if !reflect.DeepEqual(got, tc.want) {
				t.Fatalf("states %v, want %v", got, tc.want)
			}
		})
	}
}

// The emitter goroutine hands on each derived state once, in order, and
// nothing after a stale "checking".
func TestConnStateEmitterDeliversInOrder(t *testing.T) {
	s := newConnState()
	emitted := make(chan webrtc.PeerConnectionState, 64)
	go s.run(func(state webrtc.PeerConnectionState) { emitted <- state })
	defer s.stop()

	done := make(chan struct{})
	go func() {
		s.iceChanged(iceChecking)
		s.iceChanged(iceConnected)
		close(done)
	}()
	<-done
	s.dtlsChanged(dtlsConnecting)
	s.dtlsChanged(dtlsConnected)
	s.iceChanged(iceChecking)

	var got []string
	timeout := time.After(5 * time.Second)
	for len(got) < 2 {
		select {
		case state := <-emitted:
			got = append(got, state.String())
		case <-timeout:
			t.Fatalf("emitted only %v", got)
		}
	}
	select {
	case state := <-emitted:
		t.Fatalf("emitted %v after %v", state, got)
	case <-time.After(100 * time.Millisecond):
	}
	if want := []string{"connecting", "connected"}; !reflect.DeepEqual(got, want) {
		t.Fatalf("emitted %v, want %v", got, want)
	}
}
