// TLS to Redis (rediss://) for hiredis, which speaks plain sockets only:
// hiredis gets one end of a socket pair, and a thread of the connection's
// own carries the bytes between the other end and a TLS connection to
// Redis. Redis's certificate is checked against the CA file (or the
// system's trust roots) and the address's host name or IP address. The
// thread ends when either side closes.
#pragma once

#include "base/clock.hpp"
#include "base/error.hpp"
#include "config/redis_url.hpp"

namespace orlo::server {

// The socket for hiredis, once the TLS handshake with Redis is done within
// `timeout`; the error names what failed, never the password.
Result<int> openRedisTls(const RedisUrl& url, Duration timeout);

}  // namespace orlo::server
