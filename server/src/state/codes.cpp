#include "state/codes.hpp"

#include "util/secure_random.hpp"
#include "util/unix_time.hpp"

namespace orlo::server {
namespace {

// With a billion codes a collision is rare; a run of them means the
// generator cannot give anything new.
constexpr int maxTries = 100;

}  // namespace

std::optional<std::string> normalizeCode(std::string_view typed) {
    std::string out;
    for (char c : typed) {
        if (c == ' ' || c == '-') continue;
        if (c < '0' || c > '9') return std::nullopt;
        out += c;
    }
    if (out.size() != codeLength) return std::nullopt;
    return out;
}

CodeRegistry::CodeRegistry(Clock& clock, Duration validity, Generator generate, std::string node)
    : clock_(clock), validity_(validity), generate_(std::move(generate)), node_(std::move(node)) {
    if (!generate_) generate_ = [] { return randomDigits(codeLength); };
}

Result<CodeStore::Code> CodeRegistry::issue(std::uint64_t owner, std::string details) {
    release(owner);
    dropExpired();
    for (int i = 0; i < maxTries; ++i) {
        std::string code = generate_();
        if (byCode_.contains(code)) continue;
        const TimePoint until = clock_.now() + validity_;
        byCode_.emplace(code, Entry{owner, until, details});
        byOwner_[owner] = code;
        byExpiry_.emplace(until, code);
        return Code{std::move(code), unixSeconds(clock_.wallNow() + validity_)};
    }
    return fail("kein freier Support-Code");
}

std::optional<CodeHolder> CodeRegistry::holder(std::string_view code) {
    dropExpired();
    auto it = byCode_.find(code);
    if (it == byCode_.end()) return std::nullopt;
    return CodeHolder{node_, it->second.owner, it->second.details};
}

void CodeRegistry::release(std::uint64_t owner) {
    auto it = byOwner_.find(owner);
    if (it == byOwner_.end()) return;
    if (auto code = byCode_.find(it->second); code != byCode_.end()) erase(code);
}

void CodeRegistry::erase(std::map<std::string, Entry, std::less<>>::iterator it) {
    byExpiry_.erase({it->second.until, it->first});
    byOwner_.erase(it->second.owner);
    byCode_.erase(it);
}

std::size_t CodeRegistry::live() {
    dropExpired();
    return byCode_.size();
}

void CodeRegistry::dropExpired() {
    const TimePoint now = clock_.now();
    while (!byExpiry_.empty() && byExpiry_.begin()->first <= now) {
        if (auto it = byCode_.find(byExpiry_.begin()->second); it != byCode_.end()) {
            erase(it);
        } else {
            byExpiry_.erase(byExpiry_.begin());
        }
    }
}

}  // namespace orlo::server
