// Logged-in technicians: a random session token in a cookie names the
// technician. Sessions live in memory only (a restart logs everyone out) and
// end after a time without use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace orlo::server {

inline constexpr std::string_view sessionCookieName = "orlo_session";

class AuthSessions {
public:
    explicit AuthSessions(Clock& clock, Duration idleLimit = std::chrono::hours(12))
        : clock_(clock), idleLimit_(idleLimit) {}

    // A new session for `tech`; gives its token.
    std::string create(const std::string& tech);
    // The technician of a live session; each use extends it.
    std::optional<std::string> find(std::string_view token);
    void remove(std::string_view token);

private:
    struct Entry {
        std::string tech;
        TimePoint lastUse;
    };
    Clock& clock_;
    Duration idleLimit_;
    std::map<std::string, Entry, std::less<>> sessions_;
};

// The Set-Cookie value that stores `token`; Secure when the browser talks
// TLS to us (directly or through a proxy).
std::string sessionCookie(std::string_view token, bool secure);
// The Set-Cookie value that deletes the session cookie.
std::string clearedSessionCookie(bool secure);
// The session token from a Cookie header, if it carries one.
std::optional<std::string> sessionTokenFromCookies(std::string_view cookieHeader);

}  // namespace orlo::server
