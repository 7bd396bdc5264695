// File lists that another X client offers on the clipboard: every path read
// is absolute, holds no NUL and goes back into a list that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/desktop/uri_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto paths = orlo::pathsFromUriList(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& p : paths) {
        if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) std::abort();
    }
    auto again = orlo::uriListFromPaths(paths);
    if (!again || orlo::pathsFromUriList(*again) != paths) std::abort();
    return 0;
}
