#include "agent/service/sas_relay.hpp"

#include <windows.h>

#include <memory>
#include <thread>

#include "base/log.hpp"
#include "base/signal.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

namespace {

constexpr const wchar_t* relayEventName = L"Global\\OrloRemoteSAS";
constexpr DWORD stopCheckMs = 1000;

using SendSASFn = VOID WINAPI(BOOL);

void listen(HANDLE event, const std::shared_ptr<OnceSignal>& stopping, const sendSASLookup& lookup) {
    WinHandle owned(event);
    sendSASFunc send;
    while (!stopping->fired()) {
        if (WaitForSingleObject(event, stopCheckMs) != WAIT_OBJECT_0) continue;
        // Auto-reset: requests that came before this wake-up are one request.
        if (!send) {
            auto found = lookup();
            if (!found) {
                logf("sas.dll: %v", found.error());
                continue;
            }
            send = std::move(*found);
        }
        send(false);
        logf("Strg+Alt+Entf ausgelöst");
    }
}

}  // namespace

Result<sendSASFunc> lookupSendSAS() {
    HMODULE sas = LoadLibraryExW(L"sas.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (sas == nullptr) return fail(lastWinError("LoadLibraryExW"));
    auto* fn = reinterpret_cast<SendSASFn*>(reinterpret_cast<void*>(GetProcAddress(sas, "SendSAS")));
    if (fn == nullptr) return fail(lastWinError("GetProcAddress(SendSAS)"));
    return sendSASFunc([fn](bool asUser) { fn(asUser ? TRUE : FALSE); });
}

relayStop startSASListener(sendSASLookup lookup) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, relayEventName);
    if (event == nullptr) {
        logf("SAS-Ereignis: %v", lastWinError("CreateEventW"));
        return {};
    }
    // The last owner of the thread stops and joins it, so that no path ever
    // leaves it running unjoined.
    struct listener {
        std::shared_ptr<OnceSignal> stopping = std::make_shared<OnceSignal>();
        std::thread thread;
        ~listener() {
            stopping->fire();
            if (thread.joinable()) thread.join();
        }
    };
    auto l = std::make_shared<listener>();
    l->thread = std::thread([event, stopping = l->stopping, lookup = std::move(lookup)] {
        listen(event, stopping, lookup);
    });
    return relayStop{[l] { l->stopping->fire(); },
                     [l] {
                         if (l->thread.joinable()) l->thread.join();
                     }};
}

Status signalSAS() {
    WinHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, relayEventName));
    if (!event) return fail(std::string("Strg+Alt+Entf: Dienst nicht erreichbar"));
    if (!SetEvent(event.get())) return fail(lastWinError("SetEvent"));
    return {};
}

}  // namespace orlo
