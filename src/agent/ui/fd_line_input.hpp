// Lines from a file descriptor, standard input in practice.
#pragma once

#include <memory>

#include "agent/ui/line_input.hpp"

namespace orlo {

// Reads lines from `fd` (which stays open and is not owned). A terminal that
// belongs to another foreground process (the agent was started with "&")
// counts as ended input: reading it would stop the process.
std::shared_ptr<LineInput> fdLineInput(int fd);

}  // namespace orlo
