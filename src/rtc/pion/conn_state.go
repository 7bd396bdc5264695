package main

import (
	"sync"

	"github.com/pion/webrtc/v3"
)

// connState derives a peer connection's state from its ICE and DTLS
// transport states. Pion's own ConnectionState cannot be trusted: it is
// computed on two goroutines from snapshots and stored without a lock, so an
// older result can replace a newer one ("connected" followed by "new"). Here
// every transport change is recorded under one lock and the derived states
// are queued in the order they arose, for one emitter goroutine per peer.
type connState struct {
	mu      sync.Mutex
	ice     webrtc.ICEConnectionState
	dtls    webrtc.DTLSTransportState
	derived webrtc.PeerConnectionState
	pending []webrtc.PeerConnectionState
	ended   bool

	wake     chan struct{}
	done     chan struct{}
	stopOnce sync.Once
}

func newConnState() *connState {
	return &connState{
		ice:     webrtc.ICEConnectionStateNew,
		dtls:    webrtc.DTLSTransportStateNew,
		derived: webrtc.PeerConnectionStateNew,
		wake:    make(chan struct{}, 1),
		done:    make(chan struct{}),
	}
}

// iceChanged records an ICE state. ICE moves through "new" and "checking"
// once, at the start (the agent never restarts ICE); pion starts each
// change on a goroutine of its own, so a late "checking" can arrive after
// "connected" and is ignored.
func (s *connState) iceChanged(state webrtc.ICEConnectionState) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if state == webrtc.ICEConnectionStateNew || state == webrtc.ICEConnectionStateChecking {
		if s.ice != webrtc.ICEConnectionStateNew && s.ice != webrtc.ICEConnectionStateChecking {
			return
		}
	}
	s.ice = state
	s.update()
}

// dtlsChanged records a DTLS state. Pion calls it with the DTLS transport's
// lock held, so it only records and wakes the emitter.
func (s *connState) dtlsChanged(state webrtc.DTLSTransportState) {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.dtls = state
	s.update()
}

// update queues the derived state when it changed; under mu. "failed" and
// "closed" end the connection: nothing but "closed" may follow "failed".
func (s *connState) update() {
	next := deriveConnState(s.ice, s.dtls)
	if next == s.derived || s.ended && next != webrtc.PeerConnectionStateClosed {
		return
	}
	s.derived = next
	s.ended = next == webrtc.PeerConnectionStateFailed || next == webrtc.PeerConnectionStateClosed
	s.pending = append(s.pending, next)
	select {
	case s.wake <- struct{}{}:
	default:
	}
}

// run hands each derived state to emit, in the order they arose, until
// stop; the peer's one emitter goroutine.
func (s *connState) run(emit func(webrtc.PeerConnectionState)) {
	for {
		select {
		case <-s.wake:
		case <-s.done:
			return
		}
		s.mu.Lock()
		states := s.pending
		s.pending = nil
		s.mu.Unlock()
		for _, state := range states {
			emit(state)
		}
	}
}

func (s *connState) stop() {
	s.stopOnce.Do(func() { close(s.done) })
}

// deriveConnState follows the W3C rules for one ICE and one DTLS transport;
// a transport that was stopped closes the connection.
func deriveConnState(ice webrtc.ICEConnectionState, dtls webrtc.DTLSTransportState) webrtc.PeerConnectionState {
	switch {
	case ice == webrtc.ICEConnectionStateClosed || dtls == webrtc.DTLSTransportStateClosed:
		return webrtc.PeerConnectionStateClosed
	case ice == webrtc.ICEConnectionStateFailed || dtls == webrtc.DTLSTransportStateFailed:
		return webrtc.PeerConnectionStateFailed
	case ice == webrtc.ICEConnectionStateDisconnected:
		return webrtc.PeerConnectionStateDisconnected
	case (ice == webrtc.ICEConnectionStateConnected || ice == webrtc.ICEConnectionStateCompleted) &&
		dtls == webrtc.DTLSTransportStateConnected:
		return webrtc.PeerConnectionStateConnected
	case ice == webrtc.ICEConnectionStateNew && dtls == webrtc.DTLSTransportStateNew:
		return webrtc.PeerConnectionStateNew
	default:
		return webrtc.PeerConnectionStateConnecting
	}
}
