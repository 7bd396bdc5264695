// Writing JSON, shared by every message the agent and the server send. Texts
// that are not valid UTF-8 (a file or window name, a text a peer sent) are
// written with U+FFFD in place of each invalid sequence instead of failing
// the whole message; everything else is compact JSON.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orlo::jsonwrite {

std::string dump(const nlohmann::json& value);
// Keeps the keys in the order they were set.
std::string dump(const nlohmann::ordered_json& value);

// `text` as one JSON string.
std::string quote(std::string_view text);
// Appends quote(text) to `out`.
void appendString(std::string& out, std::string_view text);

}  // namespace orlo::jsonwrite
