#include <windows.h>

#include <memory>
#include <type_traits>
#include <vector>

#include "agent/service/restart_policy.hpp"
#include "agent/service/service_body.hpp"
#include "base/utf.hpp"

namespace orlo {

namespace {

struct serviceHandleClose {
    void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using serviceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, serviceHandleClose>;

}  // namespace

bool serviceRestartsAfterFailure() {
    const std::u16string name = toUtf16(ServiceName).value_or(u"");
    serviceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    serviceHandle service(OpenServiceW(manager.get(), wide(name), SERVICE_QUERY_CONFIG));
    if (!service) return false;

    DWORD needed = 0;
    QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(SERVICE_FAILURE_ACTIONSW)) return false;
    // DWORD-aligned storage for the record and the actions behind it.
    std::vector<DWORD> buffer((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
    if (!QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, reinterpret_cast<BYTE*>(buffer.data()),
                              needed, &needed)) {
        return false;
    }
    const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    if (actions->cActions == 0 || actions->lpsaActions == nullptr ||
        actions->lpsaActions[0].Type != SC_ACTION_RESTART) {
        return false;
    }

    SERVICE_FAILURE_ACTIONS_FLAG flag{};
    if (!QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, reinterpret_cast<BYTE*>(&flag),
                              sizeof flag, &needed)) {
        return false;
    }
    return flag.fFailureActionsOnNonCrashFailures != FALSE;
}

}  // namespace orlo
