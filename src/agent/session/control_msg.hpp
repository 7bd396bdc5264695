// An incoming message of a session's "control" channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo {

// Every key is optional; a missing key leaves the field empty, zero or false.
struct controlMsg {
    std::string T;         // "t": the kind
    std::uint32_t Seq = 0;  // "seq": "ack"
    std::int64_t I = 0;    // "i": "monitor"
    std::int64_t V = 0;    // "v": "fps", "quality", "clip-sync"
    std::string Text;      // "text": "type", "clip-set"
    bool Paste = false;    // "paste": "clip-set"
};

// Fails for anything but a JSON object and for a known key with a value of
// the wrong type (a negative or fractional number, a string for a number).
// Unknown keys are ignored.
Result<controlMsg> parseControlMsg(std::string_view text);

}  // namespace orlo
