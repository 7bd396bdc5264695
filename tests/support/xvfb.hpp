// An Xvfb of the test's own (a free display number chosen by the server),
// ended when the object goes. Empty display() when Xvfb could not be
// started; skipReason() then says why.
#pragma once

#include <string>
#include <sys/types.h>

namespace orlo::test {

class Xvfb {
public:
    // One screen of width x height pixels at 24 bits; no TCP listener, so it
    // also runs in a network namespace that holds only lo.
    Xvfb(int width, int height);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when the server did not come up.
    const std::string& display() const { return display_; }
    const std::string& skipReason() const { return why_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

}  // namespace orlo::test
