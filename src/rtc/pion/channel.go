package main

/*
#include "bridge.h"
*/
import "C"

import (
	"unsafe"

	"github.com/pion/webrtc/v3"
)

// watch installs the channel's event handlers. Messages stay on pion's read
// goroutine of the channel, one at a time and in order.
func (c *channel) watch() {
	c.dc.OnOpen(c.deliverOpen)
	c.dc.OnMessage(c.deliverMessage)
}

// deliverOpen reports the open event once. Pion fires it on a goroutine of
// its own that may lose the race against the first message; the message
// path calls this first and waits for it.
func (c *channel) deliverOpen() {
	c.openOnce.Do(func() {
		if !c.peer.closed.Load() {
			C.orlo_emit_dc_open(C.int64_t(c.peer.id), C.int64_t(c.id))
		}
	})
}

func (c *channel) deliverMessage(msg webrtc.DataChannelMessage) {
	c.deliverOpen()
	if c.peer.closed.Load() {
		return
	}
	var data unsafe.Pointer
	if len(msg.Data) > 0 {
		// Go memory, valid only for the call: the host copies what it keeps.
		data = unsafe.Pointer(&msg.Data[0])
	}
	text := C.int(0)
	if msg.IsString {
		text = 1
	}
	C.orlo_emit_dc_message(C.int64_t(c.peer.id), C.int64_t(c.id), data, C.size_t(len(msg.Data)), text)
}

//export orlo_rtc_dc_send
func orlo_rtc_dc_send(id C.int64_t, data unsafe.Pointer, size C.size_t, isText C.int, errOut **C.char) C.int {
	c := findChannel(int64(id))
	if c == nil {
		return C.ORLO_RTC_CLOSED
	}
	// The host's memory, valid only for the call: the send window copies
	// what it queues, and pion copies what it takes.
	var payload []byte
	if size > 0 {
		payload = unsafe.Slice((*byte)(data), int(size))
	}
	if err := c.peer.out.send(c, payload, isText != 0); err != nil {
		return setErr(errOut, err)
	}
	return C.ORLO_RTC_OK
}

//export orlo_rtc_dc_ready_state
func orlo_rtc_dc_ready_state(id C.int64_t) C.int {
	c := findChannel(int64(id))
	if c == nil {
		return C.ORLO_RTC_DC_CLOSED
	}
	switch c.dc.ReadyState() {
	case webrtc.DataChannelStateConnecting:
		return C.ORLO_RTC_DC_CONNECTING
	case webrtc.DataChannelStateOpen:
		return C.ORLO_RTC_DC_OPEN
	case webrtc.DataChannelStateClosing:
		return C.ORLO_RTC_DC_CLOSING
	default:
		return C.ORLO_RTC_DC_CLOSED
	}
}

//export orlo_rtc_dc_buffered_amount
func orlo_rtc_dc_buffered_amount(id C.int64_t) C.uint64_t {
	c := findChannel(int64(id))
	if c == nil {
		return 0
	}
	return C.uint64_t(c.peer.out.buffered(c))
}

//export orlo_rtc_dc_close
func orlo_rtc_dc_close(id C.int64_t) {
	if c := removeChannel(int64(id)); c != nil {
		_ = c.dc.Close()
	}
}
