// Sets (or removes) an environment variable for the life of the object, as
// the process environment and, on Windows, the C runtime's copy of it.
#pragma once

#include <optional>
#include <string>

namespace orlo::test {

class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace orlo::test
