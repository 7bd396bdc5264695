// Plain HTTP GET for downloads (the agent's updates): http and https with the
// system's trusted roots, through the proxy the environment names (as the
// server link uses it), redirects followed, and one time limit over the
// whole request. The request carries no headers of the program's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace orlo::net {

struct HttpGetOptions {
    // One limit for everything: each connection, redirect, the response and
    // the whole body. Measured on `clock`.
    Duration timeLimit = std::chrono::seconds(300);
    Clock* clock = &systemClock();
    // PEM file of extra trusted certificates (tests trust their own CA).
    std::string extraCaFile;
    // Redirects followed at most; one more fails. A redirect from https to
    // http always fails.
    int maxRedirects = 10;
    // A longer body fails the request.
    std::uint64_t maxBodyBytes = std::uint64_t{256} << 20;
};

// What the caller does with the final response. Both run on the calling
// thread; an error they return ends the request with that error.
struct HttpResponseSink {
    // The status code, once the headers are in and before any of the body.
    std::function<Status(unsigned status)> status;
    // Each piece of the body as it arrives, in order.
    std::function<Status(std::span<const char> piece)> body;
};

// GETs `url` (http:// or https://) and blocks until the body has ended.
// Fails when any step fails: the time limit, a cancelled `ctx`, or a body
// cut short (a connection lost before the length the server announced).
Status httpGet(const Context& ctx, const std::string& url, const HttpGetOptions& options,
               const HttpResponseSink& sink);

}  // namespace orlo::net
