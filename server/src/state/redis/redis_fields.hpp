// Values this server keeps in Redis: fields separated by newlines, the last
// taking the rest. What Redis hands back is read as untrusted text: sizes
// bounded, numbers checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace orlo::server {

inline constexpr std::size_t maxRedisValue = 16 * 1024;

// The `n` fields of `value`; none when it has fewer or is too long.
std::optional<std::vector<std::string_view>> splitFields(std::string_view value, std::size_t n);
std::string joinFields(const std::vector<std::string>& fields);
std::optional<std::int64_t> fieldNumber(std::string_view text);

// Times in values: the servers' calendar time, which all nodes share.
std::int64_t millis(Duration d);
std::int64_t wallMillis(const Clock& clock);

}  // namespace orlo::server
