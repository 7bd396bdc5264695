// Ctrl+Alt+Del for the session helper. Only the service may generate the
// secure attention sequence (SendSAS of sas.dll), so the helper asks for it
// through the named event "Global\OrloRemoteSAS", and a listener thread in
// the service answers every request. Defined on Windows only.
#pragma once

#include <functional>

#include "agent/service/relay_stop.hpp"
#include "base/error.hpp"

namespace orlo {

// SendSAS(asUser) as the listener calls it.
using sendSASFunc = std::function<void(bool asUser)>;
// Finds SendSAS; asked at the first request and again after each failure.
using sendSASLookup = std::function<Result<sendSASFunc>()>;

// SendSAS from sas.dll in the system directory.
Result<sendSASFunc> lookupSendSAS();

// Creates the event and starts the listener, which calls SendSAS(FALSE) for
// every wake-up of the event ("Strg+Alt+Entf ausgelöst") or logs why it
// cannot ("sas.dll: …"). Without the event no listener runs ("SAS-Ereignis:
// …"). The listener notices a stop within a second.
relayStop startSASListener(sendSASLookup lookup = lookupSendSAS);

// Asks the service for one secure attention sequence: the helper's
// SendSecureAttention. "Strg+Alt+Entf: Dienst nicht erreichbar" when no
// service listens.
Status signalSAS();

}  // namespace orlo
