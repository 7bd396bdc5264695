// Strict readers for fields of parsed JSON objects, shared by every message
// the agent reads. Like Go's decoder they leave the target untouched for a
// missing key or null and reject every JSON type other than the expected
// one; the error names the key ("\"seq\" ist keine ganze Zahl ...").
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace orlo::jsonread {

using json = nlohmann::json;

inline std::unexpected<Error> wrongType(std::string_view path, std::string_view expected) {
    std::string text = "\"";
    text += path;
    text += "\" ist ";
    text += expected;
    return fail(std::move(text));
}

inline const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline Status text(const json& value, std::string& out, std::string_view path) {
    if (value.is_null()) return {};
    if (!value.is_string()) return wrongType(path, "kein Text");
    out = value.get_ref<const std::string&>();
    return {};
}

inline Status boolean(const json& value, bool& out, std::string_view path) {
    if (value.is_null()) return {};
    if (!value.is_boolean()) return wrongType(path, "kein Wahrheitswert");
    out = value.get<bool>();
    return {};
}

// Only integral JSON numbers within the range of Int; 1.5 or 1e3 are parsed
// as floating point and so rejected, as are numbers too large for Int.
template <class Int>
Status integer(const json& value, Int& out, std::string_view path) {
    if (value.is_null()) return {};
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            out = static_cast<Int>(u);
            return {};
        }
    } else if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        if (i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
            (i < 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
            out = static_cast<Int>(i);
            return {};
        }
    }
    return wrongType(path, "keine ganze Zahl im gültigen Bereich");
}

// The member `key` of `object` read by `reader`; a missing key is fine.
template <class Reader, class T>
Status field(const json& object, const char* key, T& out, Reader reader) {
    const json* value = member(object, key);
    return value ? reader(*value, out, key) : Status{};
}

}  // namespace orlo::jsonread
