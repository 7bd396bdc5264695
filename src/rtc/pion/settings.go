package main

import (
	"errors"
	"fmt"
	"net"
	"sync/atomic"
	"syscall"

	"github.com/pion/ice/v2"
	"github.com/pion/transport/v2"
	"github.com/pion/transport/v2/stdnet"
	"github.com/pion/webrtc/v3"
)

const (
	sctpReceiveBuffer = 8 << 20
	udpSocketBuffer   = 4 << 20
	// ICE reads each datagram whole into a buffer of this size; the demux
	// behind it must take as much, or it cuts the datagram and drops it.
	receiveMTU = 8192
	// Windows fails a read whose datagram does not fit (WSAEMSGSIZE).
	errMessageTooLong = syscall.Errno(10040)
)

// cutDatagrams counts the datagrams lost because they did not fit.
var cutDatagrams atomic.Uint64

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
	return cutCounter{conn}, nil
}

// cutCounter drops and counts datagrams that do not fit the reader's buffer
// (one that fills it may have been cut): a cut datagram fails later checks
// anyway, and on Windows the failed read would end ICE's read loop for good.
type cutCounter struct {
	transport.UDPConn
}

func (c cutCounter) ReadFrom(p []byte) (int, net.Addr, error) {
	for {
		n, addr, err := c.UDPConn.ReadFrom(p)
		if err == nil && n < len(p) || err != nil && !errors.Is(err, errMessageTooLong) {
			return n, addr, err
		}
		total := cutDatagrams.Add(1)
		agentLog("cut datagram", fmt.Sprintf("WebRTC: Datagramm von %v größer als %d Bytes verworfen (%d bisher)", addr, len(p), total))
	}
}

func newAPI(loopbackOnly bool) *webrtc.API {
	s := settings(loopbackOnly)
	return webrtc.NewAPI(webrtc.WithSettingEngine(s))
}

func settings(loopbackOnly bool) webrtc.SettingEngine {
	var s webrtc.SettingEngine
	s.SetSCTPMaxReceiveBufferSize(sctpReceiveBuffer)
	s.SetReceiveMTU(receiveMTU)
	s.LoggerFactory = agentLoggers{}
	if std, err := stdnet.NewNet(); err == nil {
		s.SetNet(bufferedNet{std})
	}
	if loopbackOnly {
		s.SetIncludeLoopbackCandidate(true)
		s.SetIPFilter(func(ip net.IP) bool { return ip.IsLoopback() })
		s.SetNetworkTypes([]webrtc.NetworkType{webrtc.NetworkTypeUDP4})
		s.SetICEMulticastDNSMode(ice.MulticastDNSModeDisabled)
	}
	return s
}
