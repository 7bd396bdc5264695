package main

import (
	"net"

	"github.com/pion/ice/v2"
	"github.com/pion/transport/v2"
	"github.com/pion/transport/v2/stdnet"
	"github.com/pion/webrtc/v3"
)

const (
	sctpReceiveBuffer = 8 << 20
	udpSocketBuffer   = 4 << 20
)

// bufferedNet is the standard network with larger socket buffers on the UDP
// sockets that ICE opens, so bursts of screen data are not dropped by the
// kernel before pion reads them.
type bufferedNet struct {
	*stdnet.Net
}

func (n bufferedNet) ListenUDP(network string, addr *net.UDPAddr) (transport.UDPConn, error) {
	conn, err := n.Net.ListenUDP(network, addr)
	if err != nil {
		return nil, err
	}
	// The system may cap the sizes; a smaller buffer still works.
	_ = conn.SetReadBuffer(udpSocketBuffer)
	_ = conn.SetWriteBuffer(udpSocketBuffer)
	return conn, nil
}

func newAPI(loopbackOnly bool) *webrtc.API {
	var s webrtc.SettingEngine
	s.SetSCTPMaxReceiveBufferSize(sctpReceiveBuffer)
	if std, err := stdnet.NewNet(); err == nil {
		s.SetNet(bufferedNet{std})
	}
	if loopbackOnly {
		s.SetIncludeLoopbackCandidate(true)
		s.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
		s.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
		s.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	}
	return webrtc.NewAPI(webrtc.WithSettingEngine(s))
}
