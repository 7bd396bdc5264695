// Lines the customer types, for questions asked on a terminal. Input is read
// only while a question waits for it, and every wait can be ended early.
#pragma once

#include <optional>
#include <string>

#include "base/context.hpp"

namespace orlo {

class LineInput {
public:
    virtual ~LineInput() = default;

    // Drops whatever was typed before the question was put, so that a stray
    // key press does not answer it.
    virtual void discardPending() = 0;

    // The next line without its line end. None when `ctx` ended first, or
    // when the input ended or cannot be read.
    virtual std::optional<std::string> readLine(const Context& ctx) = 0;
};

}  // namespace orlo
