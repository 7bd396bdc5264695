#include "state/auth_sessions.hpp"

#include "util/secure_random.hpp"

namespace orlo::server {

std::string AuthSessions::create(const std::string& tech, std::int64_t generation) {
    std::string token = randomHex(32);
    // Expired sessions are swept here, so the table does not grow without end.
    const TimePoint now = clock_.now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = expired(it->second, now) ? sessions_.erase(it) : std::next(it);
    }
    sessions_[token] = Entry{Login{tech, generation}, now, now};
    return token;
}

std::optional<Login> AuthSessions::find(std::string_view token) {
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    const TimePoint now = clock_.now();
    if (expired(it->second, now)) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.login;
}

Status AuthSessions::remove(std::string_view token) {
    auto it = sessions_.find(token);
    if (it != sessions_.end()) sessions_.erase(it);
    return {};
}

std::string sessionCookie(std::string_view token, bool secure) {
    std::string out(sessionCookieName);
    out += '=';
    out += token;
    out += "; Path=/; HttpOnly; SameSite=Strict";
    if (secure) out += "; Secure";
    return out;
}

std::string clearedSessionCookie(bool secure) {
    std::string out(sessionCookieName);
    out += "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
    if (secure) out += "; Secure";
    return out;
}

std::optional<std::string> sessionTokenFromCookies(std::string_view header) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != sessionCookieName) continue;
        std::string_view value = pair.substr(eq + 1);
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

}  // namespace orlo::server
