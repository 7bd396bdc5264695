// The program's version text, fixed when it is built: seven lower-case hex
// digits of the git commit, a hyphen and the commit count ("3f9c2ab-214"),
// or "dev" for builds outside a checkout (which disables self-update).
#pragma once

#include <string_view>

namespace orlo {
extern const std::string_view BuildVersion;
}
