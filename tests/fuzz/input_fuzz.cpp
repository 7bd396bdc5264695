// The console's input events, carried out on a synthetic desktop.
#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/session/control.hpp"
#include "support/fake_session_port.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orlo::test::FakeSessionPort session;
    orlo::handleInput(session, std::span(data, size));
    session.Close("fuzz");
    session.waitTasks();
    return 0;
}
