// The service control dispatcher around the service body: the manager's
// control requests go into the body's queue, the body's statuses go to the
// manager.
#include <windows.h>

#include <string>
#include <vector>

#include "agent/service/helper_system.hpp"
#include "agent/service/sas_relay.hpp"
#include "agent/service/service.hpp"
#include "agent/service/service_body.hpp"
#include "agent/service/setup_log.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"

namespace orlo {

namespace {

// ServiceMain gets no context of its own: the one running service of the
// process is found here.
struct runningService {
    serviceControls controls;
    ServiceOptions options;
};
runningService* running = nullptr;

void report(SERVICE_STATUS_HANDLE to, const svc::Status& s, DWORD exitCode) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = s.state;
    status.dwControlsAccepted = s.accepts;
    status.dwWin32ExitCode = exitCode;
    if (!SetServiceStatus(to, &status)) logf("%v", lastWinError("SetServiceStatus"));
}

DWORD WINAPI onControl(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/, LPVOID context) {
    static_cast<serviceControls*>(context)->push(control);
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD argc, LPWSTR* argv) {
    runningService* service = running;
    const std::u16string name = toUtf16(ServiceName).value_or(u"");
    SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerExW(wide(name), onControl, &service->controls);
    if (status == nullptr) {
        logf("%v", lastWinError("RegisterServiceCtrlHandlerExW"));
        return;
    }
    std::vector<std::string> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.push_back(fromWide(argv[i]));

    const std::unique_ptr<helperSystem> helpers = windowsHelperSystem();
    handler body{.sys = *helpers,
                 .clock = systemClock(),
                 .startRelay = [] { return startSASListener(); },
                 .options = service->options};
    const auto [specific, exitCode] =
        body.Execute(arguments, service->controls, [status](const svc::Status& s) { report(status, s, NO_ERROR); });
    (void)specific;
    report(status, {svc::Stopped, 0}, exitCode);
}

}  // namespace

Status RunService(const ServiceOptions& options) {
    SetupLog("service.log");
    logf("Dienst startet, Version %s", options.version);
    runningService service{.options = options};
    running = &service;
    std::u16string name = toUtf16(ServiceName).value_or(u"");
    SERVICE_TABLE_ENTRYW table[] = {{wide(name), serviceMain}, {nullptr, nullptr}};
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    const DWORD code = GetLastError();
    running = nullptr;
    if (!dispatched) return fail(winError("StartServiceCtrlDispatcherW", code));
    return {};
}

}  // namespace orlo
