// One outgoing message of a session's control channel: a JSON object built
// as a key-value table. Its keys are written in ascending byte order,
// whatever order they were set in; setting a key again replaces its value.
//
//   session.sendControl(ControlFields().set("t", "status").set("msg", text));
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orlo {

class ControlFields {
public:
    ControlFields& set(const std::string& key, std::string_view text);
    // Without this a string literal would pick the bool overload.
    ControlFields& set(const std::string& key, const char* text) { return set(key, std::string_view(text)); }
    ControlFields& set(const std::string& key, const std::string& text) { return set(key, std::string_view(text)); }

    template <std::same_as<bool> T>
    ControlFields& set(const std::string& key, T value) {
        return setRaw(key, value ? "true" : "false");
    }
    template <std::signed_integral T>
        requires(!std::same_as<T, bool>)
    ControlFields& set(const std::string& key, T value) {
        return setRaw(key, std::to_string(static_cast<std::int64_t>(value)));
    }
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    ControlFields& set(const std::string& key, T value) {
        return setRaw(key, std::to_string(static_cast<std::uint64_t>(value)));
    }

    // An array of texts.
    ControlFields& set(const std::string& key, const std::vector<std::string>& texts);
    // A value that is JSON already (an array of monitor objects, null).
    ControlFields& setRaw(const std::string& key, std::string json);

    // The object as JSON text. Texts that are not valid UTF-8 are written
    // with U+FFFD in place of the bad bytes.
    std::string encode() const;

private:
    std::map<std::string, std::string> fields_;  // key -> the value's JSON
};

}  // namespace orlo
