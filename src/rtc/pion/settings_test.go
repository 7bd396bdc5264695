package main

import (
	"net"
	"testing"

	"github.com/pion/transport/v2/stdnet"
)

// A datagram larger than the reader's buffer is dropped and counted; the
// next one arrives whole. Needs lo (the tests run in a namespace with it).
func TestCutDatagramIsCountedAndSkipped(t *testing.T) {
	std, err := stdnet.NewNet()
	if err != nil {
		t.Fatal(err)
	}
	conn, err := bufferedNet{std}.ListenUDP("udp4", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	sender, err := net.DialUDP("udp4", nil, conn.LocalAddr().(*net.UDPAddr))
	if err != nil {
		t.Fatal(err)
	}
	defer sender.Close()

	before := cutDatagrams.Load()
	for _, size := range []int{receiveMTU + 100, 1200} {
		if _, err := sender.Write(make([]byte, size)); err != nil {
			t.Fatal(err)
		}
	}
	buf := make([]byte, receiveMTU)
	n, _, err := conn.ReadFrom(buf)
	if err != nil || n != 1200 {
		t.Fatalf("read %d bytes (%v), want the 1200-byte datagram", n, err)
	}
	if cut := cutDatagrams.Load() - before; cut != 1 {
		t.Fatalf("%d datagrams counted as cut, want 1", cut)
	}
}
