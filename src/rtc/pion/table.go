package main

import (
	"sync"
	"sync/atomic"

	"github.com/pion/webrtc/v3"
)

// The host names peer connections and channels by ids from these tables, so
// no Go pointer ever reaches C and a stale id is merely unknown.

type peer struct {
	id     int64
	pc     *webrtc.PeerConnection
	closed atomic.Bool
	out    *sender

	// mid and media line of the first media section of the local
	// description; pion leaves them empty in its candidates.
	midMu   sync.Mutex
	mid     string
	midLine uint16

	// The connection state, derived from the transports' states.
	state *connState

	channels []int64 // guarded by tableMu
}

type channel struct {
	id       int64
	peer     *peer
	dc       *webrtc.DataChannel
	openOnce sync.Once

	// Messages waiting for the send window, and their bytes; guarded by
	// the mutex of peer.out.
	queue  []queuedMessage
	queued uint64
}

var (
	tableMu  sync.Mutex
	nextID   int64
	peers    = map[int64]*peer{}
	channels = map[int64]*channel{}
)

func addPeer(pc *webrtc.PeerConnection) *peer {
	tableMu.Lock()
	defer tableMu.Unlock()
	nextID++
	p := &peer{id: nextID, pc: pc, out: newSender(), state: newConnState()}
	peers[p.id] = p
	return p
}

func findPeer(id int64) *peer {
	tableMu.Lock()
	defer tableMu.Unlock()
	return peers[id]
}

// addChannel registers dc of p; nil once p has been closed.
func addChannel(p *peer, dc *webrtc.DataChannel) *channel {
	tableMu.Lock()
	if p.closed.Load() {
		tableMu.Unlock()
		return nil
	}
	nextID++
	c := &channel{id: nextID, peer: p, dc: dc}
	channels[c.id] = c
	p.channels = append(p.channels, c.id)
	tableMu.Unlock()
	p.out.add(c)
	return c
}

func findChannel(id int64) *channel {
	tableMu.Lock()
	defer tableMu.Unlock()
	return channels[id]
}

// removePeer forgets p and its channels and marks it closed; false when it
// was already gone.
func removePeer(id int64) *peer {
	tableMu.Lock()
	defer tableMu.Unlock()
	p := peers[id]
	if p == nil {
		return nil
	}
	p.closed.Store(true)
	delete(peers, id)
	for _, c := range p.channels {
		delete(channels, c)
	}
	p.channels = nil
	p.out.close()
	p.state.stop()
	return p
}

func removeChannel(id int64) *channel {
	tableMu.Lock()
	defer tableMu.Unlock()
	c := channels[id]
	delete(channels, id)
	if c != nil {
		c.peer.out.remove(c)
	}
	return c
}
