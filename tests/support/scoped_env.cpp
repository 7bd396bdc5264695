#include "scoped_env.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/env.hpp"

namespace orlo::test {

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // Also the C runtime's copy, for readers through std::getenv; an empty
    // value removes the variable there.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#endif
    // The process environment itself, exact also for an empty value and for
    // texts outside the ANSI code page.
    if (auto set = value ? setEnv(name, *value) : unsetEnv(name); !set) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), set.error().message().c_str());
        std::abort();
    }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    previous_ = getEnv(name_);
    setVariable(name_, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name_, previous_); }

}  // namespace orlo::test
