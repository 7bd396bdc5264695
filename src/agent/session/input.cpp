// Messages of a session's "input" channel: mouse and keyboard events of the
// technician, injected on the shown monitor.
#include "agent/session/control.hpp"
#include "base/log.hpp"

namespace orlo {

void handleInput(SessionPort& session, std::span<const std::uint8_t> data) {
    auto ev = parseInputEvent({reinterpret_cast<const char*>(data.data()), data.size()});
    if (!ev) return;
    auto done = session.desktop().Input(*ev, session.currentMonitor());
    // The secure desktop takes no input from us; the console already shows
    // why.
    if (!done && !is(done.error(), ErrSecureDesktop)) logf("Eingabe: %v", done.error());
}

}  // namespace orlo
