// Logged-in technicians: a random session token in a cookie names the
// technician. Sessions end after a time without use and, used or not, after
// an absolute lifetime. A single server keeps them in memory (a restart logs
// everyone out); several nodes keep them in Redis (redis_auth_sessions.hpp),
// so that any node accepts a login and a restart keeps it.
// Each keeps the account generation it was made under, so that a password
// change, disabling or removal of the account ends it (see signed_in.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace orlo::server {

inline constexpr std::string_view sessionCookieName = "orlo_session";

struct Login {
    std::string tech;
    std::int64_t generation = 0;  // of the account when it logged in
};

inline constexpr Duration loginIdleLimit = std::chrono::hours(12);
inline constexpr Duration loginLifetime = std::chrono::hours(24);

class LoginSessions {
public:
    virtual ~LoginSessions() = default;
    // A new session for `tech`; gives its token.
    virtual std::string create(const std::string& tech, std::int64_t generation = 0) = 0;
    // The login of a live session; each use extends it up to its lifetime.
    virtual std::optional<Login> find(std::string_view token) = 0;
    // Ends the session; an error when that could not be recorded, and the
    // session may still count.
    virtual Status remove(std::string_view token) = 0;
    // Another node ended the session with this token digest: this node
    // forgets what it remembers of it.
    virtual void endedElsewhere(std::string_view /*tokenDigest*/) {}
};

class AuthSessions final : public LoginSessions {
public:
    explicit AuthSessions(Clock& clock, Duration idleLimit = loginIdleLimit, Duration lifetime = loginLifetime)
        : clock_(clock), idleLimit_(idleLimit), lifetime_(lifetime) {}

    std::string create(const std::string& tech, std::int64_t generation = 0) override;
    std::optional<Login> find(std::string_view token) override;
    Status remove(std::string_view token) override;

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
