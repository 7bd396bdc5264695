// Support codes of quick-mode agents: nine random digits, unique among the
// codes that are still valid, each owned by one agent connection. A new code
// for the same connection replaces its old one; a code ends with its validity
// or with its connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace orlo::server {

inline constexpr std::size_t codeLength = 9;

// The code with blanks and hyphens removed ("123 456-789"), or none when
// that is not nine digits.
std::optional<std::string> normalizeCode(std::string_view typed);

class CodeRegistry {
public:
    using Generator = std::function<std::string()>;

    struct Code {
        std::string code;
        std::int64_t expires;  // Unix seconds
    };

    // `generate` makes candidate codes (random nine digits by default).
    CodeRegistry(Clock& clock, Duration validity, Generator generate = {});

    // A fresh code for `owner`, replacing the one it had. Fails only when no
    // unused code turned up in many tries.
    Result<Code> issue(std::uint64_t owner);
    // The owner of `code` while it is valid.
    std::optional<std::uint64_t> owner(std::string_view code);
    // Ends the code of `owner`, if it has one.
    void release(std::uint64_t owner);
    // Codes still valid.
    std::size_t live();

private:
    struct Entry {
        std::uint64_t owner;
        TimePoint until;
    };
    void dropExpired();

    Clock& clock_;
    Duration validity_;
    Generator generate_;
    std::map<std::string, Entry, std::less<>> byCode_;
    std::map<std::uint64_t, std::string> byOwner_;
};

}  // namespace orlo::server
