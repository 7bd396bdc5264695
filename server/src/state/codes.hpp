// Support codes of quick-mode agents: nine random digits, unique among the
// codes that are still valid, each owned by one agent connection. A new code
// for the same connection replaces its old one; a code ends with its validity
// or with its connection. With several nodes the codes are kept in Redis
// (redis_codes.hpp), unique across nodes; here in this process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"


namespace orlo::server {

inline constexpr std::size_t codeLength = 9;

// The code with blanks and hyphens removed ("123 456-789"), or none when
// that is not nine digits.
std::optional<std::string> normalizeCode(std::string_view typed);

using CodeGenerator = std::function<std::string()>;

// Whose a live code is: a connection of a node, and what that node told the
// others about the agent (opaque here).
struct CodeHolder {
    std::string node;
    std::uint64_t conn = 0;
    std::string details;
};

class CodeStore {
public:
    struct Code {
        std::string code;
        std::int64_t expires;  // Unix seconds
    };

    virtual ~CodeStore() = default;
    // A fresh code for `owner` (a connection of this node), replacing the one
    // it had. Fails only when no unused code turned up in many tries or the
    // store cannot be reached.
    virtual Result<Code> issue(std::uint64_t owner, std::string details = {}) = 0;
    // Who holds `code` while it is valid.
    virtual std::optional<CodeHolder> holder(std::string_view code) = 0;
    // Ends the code of `owner`, if it has one.
    virtual void release(std::uint64_t owner) = 0;

    std::optional<std::uint64_t> owner(std::string_view code) {
        auto h = holder(code);
        return h ? std::optional<std::uint64_t>(h->conn) : std::nullopt;
    }
};

// The codes of one process.
class CodeRegistry final : public CodeStore {
public:
    using Generator = CodeGenerator;

    // `generate` makes candidate codes (random nine digits by default).
    CodeRegistry(Clock& clock, Duration validity, Generator generate = {}, std::string node = {});

    Result<Code> issue(std::uint64_t owner, std::string details = {}) override;
    std::optional<CodeHolder> holder(std::string_view code) override;
    void release(std::uint64_t owner) override;
    // Codes still valid.
    std::size_t live();

private:
    struct Entry {
        std::uint64_t owner;
        TimePoint until;
        std::string details;
    };
    // Drops the codes whose time is up: only those, from the front of the
    // expiry order, so that a code operation costs the same whatever the
    // number of live codes.
    void dropExpired();
    void erase(std::map<std::string, Entry, std::less<>>::iterator it);

    Clock& clock_;
    Duration validity_;
    Generator generate_;
    std::string node_;
    std::map<std::string, Entry, std::less<>> byCode_;
    std::map<std::uint64_t, std::string> byOwner_;
    std::set<std::pair<TimePoint, std::string>> byExpiry_;
};

}  // namespace orlo::server
