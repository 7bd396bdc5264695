package main

import (
	"sync"
	"time"
)

// Pion repeats some lines for every packet ("mux: failed to read from
// packetio.Buffer short buffer"); the agent's log takes a few of each kind
// per minute and then says how many were left out.
const (
	repeatWindow   = time.Minute
	repeatsAllowed = 5
	repeatKinds    = 256 // distinct kinds remembered; beyond, counting starts over
)

type repeatCount struct {
	windowEnd time.Time
	logged    int
	dropped   int
}

type repeatLimit struct {
	mu    sync.Mutex
	now   func() time.Time
	kinds map[string]*repeatCount
}

func newRepeatLimit(now func() time.Time) *repeatLimit {
	return &repeatLimit{now: now, kinds: map[string]*repeatCount{}}
}

// allow tells whether a line of kind may be logged now, and how many lines
// of that kind were left out since the last one logged.
func (r *repeatLimit) allow(kind string) (bool, int) {
	r.mu.Lock()
	defer r.mu.Unlock()
	now := r.now()
	c := r.kinds[kind]
	if c == nil {
		if len(r.kinds) >= repeatKinds {
			r.kinds = map[string]*repeatCount{}
		}
		c = &repeatCount{}
		r.kinds[kind] = c
	}
	if now.After(c.windowEnd) {
		c.windowEnd, c.logged = now.Add(repeatWindow), 0
	}
	if c.logged >= repeatsAllowed {
		c.dropped++
		return false, 0
	}
	c.logged++
	dropped := c.dropped
	c.dropped = 0
	return true, dropped
}
