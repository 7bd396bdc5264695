package main

/*
#include <stdlib.h>
#include "bridge.h"
*/
import "C"

import (
	"encoding/json"
	"errors"
	"unsafe"

	"github.com/pion/sdp/v3"
	"github.com/pion/webrtc/v3"
)

func setErr(out **C.char, err error) C.int {
	if out != nil {
		*out = C.CString(err.Error())
	}
	return C.ORLO_RTC_FAILED
}

func goString(s *C.char) string {
	if s == nil {
		return ""
	}
	return C.GoString(s)
}

func iceServers(cfg *C.orlo_rtc_config) []webrtc.ICEServer {
	if cfg.server_count == 0 {
		return nil
	}
	list := unsafe.Slice(cfg.servers, int(cfg.server_count))
	servers := make([]webrtc.ICEServer, 0, len(list))
	for _, s := range list {
		server := webrtc.ICEServer{
			Username:       goString(s.username),
			CredentialType: webrtc.ICECredentialTypePassword,
		}
		if s.credential != nil {
			server.Credential = C.GoString(s.credential)
		}
		if s.url_count > 0 {
			for _, u := range unsafe.Slice(s.urls, int(s.url_count)) {
				server.URLs = append(server.URLs, goString(u))
			}
		}
		servers = append(servers, server)
	}
	return servers
}

//export orlo_rtc_pc_create
func orlo_rtc_pc_create(cfg *C.orlo_rtc_config, errOut **C.char) C.int64_t {
	api := newAPI(cfg.loopback_only != 0)
	pc, err := api.NewPeerConnection(webrtc.Configuration{ICEServers: iceServers(cfg)})
	if err != nil {
		setErr(errOut, err)
		return 0
	}
	p := addPeer(pc)
	pc.OnICECandidate(p.onCandidate)
	pc.OnICEConnectionStateChange(p.state.iceChanged)
	pc.SCTP().Transport().OnStateChange(p.state.dtlsChanged)
	go p.state.run(func(state webrtc.PeerConnectionState) {
		emitPeerEvent(p, C.ORLO_RTC_EVENT_STATE, state.String())
	})
	pc.OnDataChannel(p.onDataChannel)
	return C.int64_t(p.id)
}

func emitPeerEvent(p *peer, kind C.int, text string) {
	if p.closed.Load() {
		return
	}
	cs := C.CString(text)
	C.orlo_emit_pc_event(C.int64_t(p.id), kind, cs, C.size_t(len(text)))
	C.free(unsafe.Pointer(cs))
}

func (p *peer) onCandidate(c *webrtc.ICECandidate) {
	if c == nil {
		emitPeerEvent(p, C.ORLO_RTC_EVENT_GATHERING_DONE, "")
		return
	}
	init := c.ToJSON()
	p.midMu.Lock()
	mid, line := p.mid, p.midLine
	p.midMu.Unlock()
	init.SDPMid = &mid
	init.SDPMLineIndex = &line
	init.UsernameFragment = nil
	text, err := json.Marshal(init)
	if err != nil {
		return
	}
	emitPeerEvent(p, C.ORLO_RTC_EVENT_CANDIDATE, string(text))
}

func (p *peer) onDataChannel(dc *webrtc.DataChannel) {
	c := addChannel(p, dc)
	if c == nil {
		return
	}
	label := dc.Label()
	cs := C.CString(label)
	C.orlo_emit_pc_data_channel(C.int64_t(p.id), C.int64_t(c.id), cs, C.size_t(len(label)))
	C.free(unsafe.Pointer(cs))
	// Pion starts the channel's events only after this handler returns, so
	// the host has had its chance to install handlers.
	c.watch()
}

// setMid remembers the first media section of a local description, which
// is where the bundled candidates of a data-only connection belong.
func (p *peer) setMid(desc *webrtc.SessionDescription) {
	var parsed sdp.SessionDescription
	if err := parsed.Unmarshal([]byte(desc.SDP)); err != nil {
		return
	}
	for i, m := range parsed.MediaDescriptions {
		if mid, ok := m.Attribute("mid"); ok {
			p.midMu.Lock()
			p.mid, p.midLine = mid, uint16(i)
			p.midMu.Unlock()
			return
		}
	}
}

var errClosed = errors.New("closed")

func peerCall(id C.int64_t, errOut **C.char, fn func(p *peer) error) C.int {
	p := findPeer(int64(id))
	if p == nil {
		return C.ORLO_RTC_CLOSED
	}
	if err := fn(p); err != nil {
		return setErr(errOut, err)
	}
	return C.ORLO_RTC_OK
}

func parseDescription(text *C.char) (webrtc.SessionDescription, error) {
	var desc webrtc.SessionDescription
	err := json.Unmarshal([]byte(goString(text)), &desc)
	return desc, err
}

//export orlo_rtc_pc_set_remote_description
func orlo_rtc_pc_set_remote_description(id C.int64_t, text *C.char, errOut **C.char) C.int {
	return peerCall(id, errOut, func(p *peer) error {
		desc, err := parseDescription(text)
		if err != nil {
			return err
		}
		return p.pc.SetRemoteDescription(desc)
	})
}

//export orlo_rtc_pc_set_local_description
func orlo_rtc_pc_set_local_description(id C.int64_t, text *C.char, errOut **C.char) C.int {
	return peerCall(id, errOut, func(p *peer) error {
		desc, err := parseDescription(text)
		if err != nil {
			return err
		}
		// Before gathering starts, so the first candidate already has it.
		p.setMid(&desc)
		return p.pc.SetLocalDescription(desc)
	})
}

func describe(out **C.char, desc webrtc.SessionDescription) error {
	text, err := json.Marshal(desc)
	if err != nil {
		return err
	}
	*out = C.CString(string(text))
	return nil
}

//export orlo_rtc_pc_create_answer
func orlo_rtc_pc_create_answer(id C.int64_t, out **C.char, errOut **C.char) C.int {
	return peerCall(id, errOut, func(p *peer) error {
		desc, err := p.pc.CreateAnswer(nil)
		if err != nil {
			return err
		}
		return describe(out, desc)
	})
}

//export orlo_rtc_pc_create_offer
func orlo_rtc_pc_create_offer(id C.int64_t, out **C.char, errOut **C.char) C.int {
	return peerCall(id, errOut, func(p *peer) error {
		desc, err := p.pc.CreateOffer(nil)
		if err != nil {
			return err
		}
		return describe(out, desc)
	})
}

//export orlo_rtc_pc_local_description
func orlo_rtc_pc_local_description(id C.int64_t, out **C.char) C.int {
	*out = nil
	return peerCall(id, nil, func(p *peer) error {
		desc := p.pc.LocalDescription()
		if desc == nil {
			return nil
		}
		return describe(out, *desc)
	})
}

//export orlo_rtc_pc_add_ice_candidate
func orlo_rtc_pc_add_ice_candidate(id C.int64_t, text *C.char, errOut **C.char) C.int {
	return peerCall(id, errOut, func(p *peer) error {
		var init webrtc.ICECandidateInit
		if err := json.Unmarshal([]byte(goString(text)), &init); err != nil {
			return err
		}
		return p.pc.AddICECandidate(init)
	})
}

//export orlo_rtc_pc_create_data_channel
func orlo_rtc_pc_create_data_channel(id C.int64_t, label *C.char, dcOut *C.int64_t, errOut **C.char) C.int {
	return peerCall(id, errOut, func(p *peer) error {
		dc, err := p.pc.CreateDataChannel(goString(label), nil)
		if err != nil {
			return err
		}
		c := addChannel(p, dc)
		if c == nil {
			_ = dc.Close()
			return errClosed
		}
		c.watch()
		*dcOut = C.int64_t(c.id)
		return nil
	})
}

//export orlo_rtc_pc_close
func orlo_rtc_pc_close(id C.int64_t, wait C.int) {
	p := removePeer(int64(id))
	if p == nil {
		return
	}
	if wait != 0 {
		_ = p.pc.Close()
	} else {
		go func() { _ = p.pc.Close() }()
	}
}
