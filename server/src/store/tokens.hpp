// Installation tokens: what a technician hands out so that a computer can
// enrol itself as a device. A token is 16 characters of Base32 (A–Z, 2–7),
// optionally limited in time and in the number of enrolments. Only its
// SHA-256 digest is stored; the console sees the token once, when it is made,
// and afterwards a short hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "store/storage.hpp"

namespace orlo::server {

inline constexpr std::size_t tokenLength = 16;

// The token in its canonical upper-case form, or none when it is not 16
// characters of A–Z and 2–7 (lower-case letters count as upper-case).
std::optional<std::string> normalizeToken(std::string_view token);

struct TokenRecord {
    std::int64_t id = 0;
    std::string hint;  // the first characters and "…"
    std::int64_t created = 0;
    std::string createdBy;
    std::optional<std::int64_t> expires;   // Unix seconds; none: never
    std::optional<std::int64_t> usesLeft;  // none: unlimited
    std::int64_t used = 0;
    bool revoked = false;
};

// A token lives from one second up to ten years.
inline constexpr std::int64_t maxTokenValiditySeconds = 3650LL * 24 * 3600;
inline constexpr std::string_view tokenValidityText = "Gültigkeit muss zwischen einer Sekunde und zehn Jahren liegen";

struct TokenLimits {
    std::optional<Duration> validFor;
    std::optional<std::int64_t> uses;
};

struct NewToken {
    std::string token;
    TokenRecord record;
};

// The reason every refused token gives, whether unknown, revoked, expired or
// used up: the enrolling computer learns nothing more.
extern const Error ErrTokenRefused;  // "Installationstoken ungültig oder abgelaufen"

class TokenStore {
public:
    TokenStore(Db& db, Clock& clock) : db_(db), clock_(clock) {}

    // Fails for a validity under a second or over ten years, or a use count
    // under one.
    Result<NewToken> create(std::string_view tech, TokenLimits limits);
    // Newest first.
    Result<std::vector<TokenRecord>> list();
    // False when there is no such token.
    Result<bool> revoke(std::int64_t id);
    // The id of the token while it can still enrol a computer; ErrTokenRefused
    // otherwise.
    Result<std::int64_t> usable(std::string_view token);
    // Takes one use of the token and gives its id; ErrTokenRefused when it
    // cannot enrol. Run it in the transaction that creates the device.
    Result<std::int64_t> consume(std::string_view token);

private:
    Db& db_;
    Clock& clock_;
};

}  // namespace orlo::server
