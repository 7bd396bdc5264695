#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/env.hpp"
#include "base/format.hpp"

namespace orlo {

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Status setEnv(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        return fail(errorf("setenv %s: %s", name, std::generic_category().message(errno)));
    }
    return {};
}

Status unsetEnv(const std::string& name) {
    if (::unsetenv(name.c_str()) != 0) {
        return fail(errorf("unsetenv %s: %s", name, std::generic_category().message(errno)));
    }
    return {};
}

}  // namespace orlo
