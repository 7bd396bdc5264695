// Logged-in technicians: a random session token in a cookie names the
// technician. Sessions live in memory only (a restart logs everyone out) and
// end after a time without use and, used or not, after an absolute lifetime.
// Each keeps the account generation it was made under, so that a password
// change, disabling or removal of the account ends it (see signed_in.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace orlo::server {

inline constexpr std::string_view sessionCookieName = "orlo_session";

struct Login {
    std::string tech;
    std::int64_t generation = 0;  // of the account when it logged in
};

class AuthSessions {
public:
    explicit AuthSessions(Clock& clock, Duration idleLimit = std::chrono::hours(12),
                          Duration lifetime = std::chrono::hours(24))
        : clock_(clock), idleLimit_(idleLimit), lifetime_(lifetime) {}

    // A new session for `tech`; gives its token.
    std::string create(const std::string& tech, std::int64_t generation = 0);
    // The login of a live session; each use extends it up to its lifetime.
    std::optional<Login> find(std::string_view token);
    void remove(std::string_view token);

private:
    struct Entry {
        Login login;
        TimePoint created;
        TimePoint lastUse;
    };
    bool expired(const Entry& e, TimePoint now) const {
        return now - e.lastUse >= idleLimit_ || now - e.created >= lifetime_;
    }

    Clock& clock_;
    Duration idleLimit_;
    Duration lifetime_;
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
