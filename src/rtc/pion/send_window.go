package main

import (
	"errors"
	"sync"
	"time"

	"github.com/pion/webrtc/v3"
)

// Chromium reads a peer connection's UDP socket through a receive buffer of
// 128 KiB. Pion's SCTP hands the network all that its congestion window
// allows at once; on a fast link (loopback, a LAN) the burst arrives faster
// than a busy browser drains its socket, the kernel drops the rest, and
// pion, whose retransmission timer waits at least a second, stalls the
// channel for that long. So each peer connection keeps the bytes handed to
// pion and not yet acknowledged below a send window, and holds the rest in
// queues of its own, one per channel, in order. The window is what
// Chromium's buffer absorbs, or more where the measured round trip needs
// more to carry sendRate.
const (
	// Two of the agent's 16 KiB messages. Each of pion's datagrams (at most
	// 1228 bytes of SCTP) takes 4 KiB of Chromium's socket buffer, which so
	// holds about 32 of them.
	minSendWindow = 34 << 10
	maxSendWindow = 4 << 20
	sendRate      = 16 << 20 // bytes per second that the window carries at the round trip
	// The round trip counted is the shortest of the current and the last
	// epoch, so a queue building up on the way does not inflate it for good.
	rttEpoch = 10 * time.Second
	// What one channel may hold in its queue. The agent's screen and file
	// senders wait while 4 MiB are buffered; control messages have no such
	// gate, and a peer that withholds acknowledgements must not grow the
	// queue without end.
	maxQueuedPerChannel = 16 << 20
	// Pion reports acknowledgements only when a channel's buffered amount
	// crosses its threshold downwards; one that came while the threshold was
	// being set goes unreported, so the pump also looks again this often
	// while messages wait.
	retryInterval = 50 * time.Millisecond
)

var errQueueFull = errors.New("Sendepuffer des Datenkanals voll")

type queuedMessage struct {
	data *[]byte // from queueBuffers
	text bool
}

// Queued copies come from a pool and go back once pion has copied them: at
// full speed most messages pass through the queue, and a fresh buffer for
// each would keep the garbage collector busy.
var queueBuffers = sync.Pool{New: func() any { return new([]byte) }}

// sender is the send window of one peer connection. Its pump goroutine
// hands queued messages to pion as acknowledgements open the window: pion
// calls OnBufferedAmountLow when a channel's unacknowledged bytes fall to
// the threshold the pump set, and the pump runs again.
type sender struct {
	mu       sync.Mutex
	channels []*channel // every open channel of the peer
	ready    []*channel // channels with queued messages, served in turn
	closed   bool

	wake  chan struct{}
	done  chan struct{}
	onLow func() // what pion calls at a channel's threshold

	handed uint64 // bytes handed to pion since the connection began
	// A round-trip probe: the moment the message that brought `handed` to
	// probeEnd went to pion.
	probing  bool
	probeEnd uint64
	probeAt  time.Time
	rttNow   time.Duration // shortest round trip of the current epoch (0: none yet)
	rttLast  time.Duration // of the epoch before
	epochEnd time.Time
}

func newSender() *sender {
	s := &sender{wake: make(chan struct{}, 1), done: make(chan struct{})}
	s.onLow = s.poke
	go s.pump()
	return s
}

func (s *sender) poke() {
	select {
	case s.wake <- struct{}{}:
	default:
	}
}

func (s *sender) add(c *channel) {
	s.mu.Lock()
	defer s.mu.Unlock()
	if !s.closed {
		s.channels = append(s.channels, c)
	}
}

// remove forgets c and drops what it still had queued.
func (s *sender) remove(c *channel) {
	s.mu.Lock()
	defer s.mu.Unlock()
	s.channels = without(s.channels, c)
	s.ready = without(s.ready, c)
	c.queue, c.queued = nil, 0
}

func (s *sender) close() {
	s.mu.Lock()
	defer s.mu.Unlock()
	if s.closed {
		return
	}
	s.closed = true
	for _, c := range s.channels {
		c.queue, c.queued = nil, 0
	}
	s.channels, s.ready = nil, nil
	close(s.done)
}

func without(list []*channel, c *channel) []*channel {
	for i, x := range list {
		if x == c {
			return append(list[:i], list[i+1:]...)
		}
	}
	return list
}

// send hands data to pion at once while the window is open and nothing of
// c waits before it, otherwise queues a copy. A channel that is not open
// gets pion's refusal, as before.
func (s *sender) send(c *channel, data []byte, text bool) error {
	s.mu.Lock()
	defer s.mu.Unlock()
	if s.closed || c.dc.ReadyState() != webrtc.DataChannelStateOpen || (len(c.queue) == 0 && s.fits(len(data))) {
		// Pion copies the bytes before it returns.
		return s.hand(c, data, text)
	}
	if c.queued+uint64(len(data)) > maxQueuedPerChannel {
		return errQueueFull
	}
	if len(c.queue) == 0 {
		s.ready = append(s.ready, c)
	}
	buf := queueBuffers.Get().(*[]byte)
	*buf = append((*buf)[:0], data...)
	c.queue = append(c.queue, queuedMessage{buf, text})
	c.queued += uint64(len(data))
	s.poke()
	return nil
}

// buffered is what c has waiting: in its queue and unacknowledged in pion.
func (s *sender) buffered(c *channel) uint64 {
	s.mu.Lock()
	defer s.mu.Unlock()
	return c.queued + c.dc.BufferedAmount()
}

// hand gives one message to pion; under mu.
func (s *sender) hand(c *channel, data []byte, text bool) error {
	var err error
	if text {
		err = c.dc.SendText(string(data))
	} else {
		err = c.dc.Send(data)
	}
	if err != nil {
		return err
	}
	s.handed += uint64(len(data))
	return nil
}

// unacknowledged is what pion holds of all open channels; under mu. Pion
// stops counting acknowledgements for a channel once the other side has
// closed it, so what such a channel held would close the window for good.
func (s *sender) unacknowledged() uint64 {
	var n uint64
	for _, c := range s.channels {
		if c.dc.ReadyState() == webrtc.DataChannelStateOpen {
			n += c.dc.BufferedAmount()
		}
	}
	return n
}

// fits tells whether n more bytes stay within the window; a message larger
// than the window goes alone. Under mu.
func (s *sender) fits(n int) bool {
	unacked := s.unacknowledged()
	s.measure(unacked)
	return unacked == 0 || unacked+uint64(n) <= s.window()
}

func (s *sender) window() uint64 {
	rtt := s.rttNow
	if s.rttLast > 0 && (rtt == 0 || s.rttLast < rtt) {
		rtt = s.rttLast
	}
	w := uint64(rtt.Seconds() * sendRate)
	if w < minSendWindow {
		return minSendWindow
	}
	if w > maxSendWindow {
		return maxSendWindow
	}
	return w
}

// measure ends the probe once pion holds nothing handed up to its end;
// under mu. Probes run only while messages wait, when the pump wakes at
// acknowledgements: without a queue they would be noticed late.
func (s *sender) measure(unacked uint64) {
	now := time.Now()
	if now.After(s.epochEnd) {
		s.rttLast, s.rttNow, s.epochEnd = s.rttNow, 0, now.Add(rttEpoch)
	}
	// Pion counts an empty message as one byte.
	if !s.probing || unacked > s.handed || s.handed-unacked < s.probeEnd {
		return
	}
	s.probing = false
	if rtt := now.Sub(s.probeAt); s.rttNow == 0 || rtt < s.rttNow {
		s.rttNow = rtt
	}
}

func (s *sender) pump() {
	retry := time.NewTimer(retryInterval)
	defer retry.Stop()
	for {
		select {
		case <-s.wake:
		case <-retry.C:
		case <-s.done:
			return
		}
		s.mu.Lock()
		s.fill()
		waiting := len(s.ready) > 0
		s.mu.Unlock()
		if !retry.Stop() {
			select {
			case <-retry.C:
			default:
			}
		}
		if waiting {
			retry.Reset(retryInterval)
		}
	}
}

// fill hands queued messages to pion, one per channel in turn, until the
// window is full, then asks pion to call back when a channel has half of
// what it holds acknowledged; under mu.
func (s *sender) fill() {
	for len(s.ready) > 0 {
		c := s.ready[0]
		if size := len(*c.queue[0].data); !s.fits(size) {
			for _, c := range s.channels {
				// Set every time: pion forgets a handler set before a
				// channel opened by the other side was open.
				c.dc.OnBufferedAmountLow(s.onLow)
				c.dc.SetBufferedAmountLowThreshold(c.dc.BufferedAmount() / 2)
			}
			// Acknowledgements that came meanwhile did not cross the new
			// thresholds; look once more before waiting for them.
			if !s.fits(size) {
				return
			}
			continue
		}
		m := c.queue[0]
		c.queue[0] = queuedMessage{}
		c.queue = c.queue[1:]
		c.queued -= uint64(len(*m.data))
		s.ready = s.ready[1:]
		if len(c.queue) > 0 {
			s.ready = append(s.ready, c)
		}
		err := s.hand(c, *m.data, m.text)
		queueBuffers.Put(m.data)
		if err != nil {
			// The channel is closing: what it still had queued cannot go.
			c.queue, c.queued = nil, 0
			s.ready = without(s.ready, c)
		} else if !s.probing {
			s.probing, s.probeEnd, s.probeAt = true, s.handed, time.Now()
		}
	}
	s.probing = false
}
