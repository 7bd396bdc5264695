#include "state/redis/redis_fields.hpp"

#include <charconv>

namespace orlo::server {

std::optional<std::vector<std::string_view>> splitFields(std::string_view value, std::size_t n) {
    if (value.size() > maxRedisValue || n == 0) return std::nullopt;
    std::vector<std::string_view> out;
    while (out.size() + 1 < n) {
        const std::size_t nl = value.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;
        out.push_back(value.substr(0, nl));
        value.remove_prefix(nl + 1);
    }
    out.push_back(value);
    return out;
}

std::string joinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '\n';
        out += fields[i];
    }
    return out;
}

std::optional<std::int64_t> fieldNumber(std::string_view text) {
    std::int64_t v = 0;
    if (text.empty() || text.size() > 20) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::int64_t millis(Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::int64_t wallMillis(const Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
}

}  // namespace orlo::server
