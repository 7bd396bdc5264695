// Package main is the WebRTC shim: pion/webrtc behind the C interface of
// orlo_rtc.h, built with -buildmode=c-archive.
package main

func main() {}
