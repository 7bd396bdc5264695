// session_host: the agent's real Session for a browser that plays the
// technician's console, over real WebRTC. The end-to-end driver
// (session.e2e.mjs) starts it and points headless Chromium at it.
//
//   session_host --root=DIR [--desktop=synthetic|real] [--screen=WxH]
//
// Listens on 127.0.0.1 at a port the system picks and prints it as the one
// line "listening 127.0.0.1:PORT" on standard output. Runs until standard
// input ends (the driver closes it), then ends every session and exits.
//
// HTTP: GET serves the files below DIR (the test page and the console's
// modules); targets that would leave DIR are refused with 403.
//
// WebSocket on /ws: each connection gets one Session ("e2e-N", technician
// "Testtechniker", quick mode, no ICE servers, the device info of
// testDeviceInfo()) on its own desktop: the synthetic desktop (1280 x 720,
// default; --screen gives its monitor another size) or, with --desktop=real,
// the platform's Open(). Closing the socket
// closes the session. Messages are JSON objects with a "type", like the
// agent's signalling; a request's "id", if any, is copied into its answer.
//
// Page to host, signalling (handed to the session unchanged):
//   {"type":"offer","sdp":{"type":"offer","sdp":...}}   -> HandleOffer
//   {"type":"ice","candidate":{candidate-init}}         -> AddICE
// Host to page, from the session: {"type":"answer","session":..,"sdp":{..}}
// and {"type":"ice","session":..,"candidate":{..}}.
//
// Page to host, test requests, each answered by one message of the same type:
//   session       -> {streaming, closed, seq, acked, fps, quality, sharing, clipSync}
//   viewer        -> {starts: [tech...], pictures: [{w, h, r, g, b, a}...], stops}
//                    (the share viewer stand-in; r/g/b/a are mean values)
//   viewer-close  -> {closed}: the customer closes the share viewer
// Synthetic desktop only (otherwise an "error"):
//   desk-inputs   -> {inputs: [{t, x, y, b, dx, dy, c, monitor}...], typed: [text...]}
//   desk-change {x, y, w, h} -> {}: changeRegion, a new picture there
//   desk-animate {ms, x, y, w, h} -> {}: changeRegion of that rectangle every
//                    `ms` milliseconds from now on; `ms` 0 stops it
//   desk-motion {on} -> {}: full motion (setMotion) on or off
//   desk-monitors {monitors: [{name, x, y, w, h, primary}...]} -> {}: the
//                    monitor layout from now on (setMonitors)
//   desk-copy {text}         -> {seq}: the customer copies a text
//   desk-clip     -> {text, seq}: the clipboard now
//   desk-frame    -> {w, h, monitor, binary}, then one binary message of
//                    `binary` bytes: the shown monitor's picture as the stream
//                    captures it, BGRX rows, top row first
// File transfer (files.e2e.mjs), on either desktop:
//   files-copy {paths}       -> {seq}: the customer copies files (full paths)
//   files-clip               -> {files, seq}: the file list on the clipboard now
//   files-base               -> {path}: where received batches are stored
//   files-blast {bytes}      -> {bytes, pieces} once sent: `bytes` of filler on
//                    the file channel in pieces of a file's size for the id
//                    FFFFFFFF, which no file has, paced like a file; the bare
//                    channel's rate. The host's socket waits meanwhile.
// Anything that fails is answered with {"type":"error","error":text}.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_utf8.hpp"
#include "base/log.hpp"
#include "host_server.hpp"
#include "page_link.hpp"

namespace {

using namespace std::chrono_literals;
using orlo::e2e::DesktopKind;

int usage() {
    std::fputs("Aufruf: session_host --root=ORDNER [--desktop=synthetic|real] [--screen=BxH]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    orlo::e2e::DesktopChoice desktop;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--root=")) {
            root = arg.substr(7);
        } else if (arg == "--desktop=synthetic") {
            desktop.kind = DesktopKind::Synthetic;
        } else if (arg == "--desktop=real") {
            desktop.kind = DesktopKind::Real;
        } else if (arg.starts_with("--screen=")) {
            long long w = 0, h = 0;
            if (std::sscanf(std::string(arg.substr(9)).c_str(), "%lldx%lld", &w, &h) != 2 || w <= 0 || h <= 0 ||
                w > 8192 || h > 8192) {
                return usage();
            }
            desktop.w = w;
            desktop.h = h;
        } else {
            return usage();
        }
    }
    if (root.empty()) return usage();

    std::mutex linksMu;
    std::vector<std::shared_ptr<orlo::e2e::PageLink>> links;
    int sessions = 0;  // on the server's I/O thread only
    orlo::e2e::HostServer server(orlo::pathFromUtf8(root), [&](std::shared_ptr<orlo::e2e::PageSocket> socket) {
        auto link = orlo::e2e::PageLink::open(std::move(socket), desktop, ++sessions);
        std::lock_guard lock(linksMu);
        links.push_back(link);
        return link;
    });
    auto port = server.start();
    if (!port) {
        orlo::logf("session_host: %v", port.error());
        return 1;
    }
    std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);

    for (std::string line; std::getline(std::cin, line);) {
    }

    server.stop();
    std::vector<std::shared_ptr<orlo::e2e::PageLink>> ending;
    {
        std::lock_guard lock(linksMu);
        ending.swap(links);
    }
    bool clean = true;
    for (auto& link : ending) clean = link->finish(10s) && clean;
    // The links hold the sockets, which must go before the server.
    ending.clear();
    if (!clean) orlo::logLine("session_host: eine Sitzung endete nicht rechtzeitig");
    return clean ? 0 : 1;
}
