#include "agent/service/service_body.hpp"

#include "base/log.hpp"

namespace orlo {

namespace {

constexpr svc::Status startPending{svc::StartPending, 0};
constexpr svc::Status running{svc::Running, svc::AcceptStop | svc::AcceptShutdown};
constexpr svc::Status stopPending{svc::StopPending, 0};

}  // namespace

bool handler::helperRunning() {
    if (helper == 0) return false;
    if (sys.running(helper)) return true;
    const std::uint32_t code = sys.exitCode(helper);
    logf("Helper beendet (Code %d)", code);
    if (code == HelperExitUnknownDevice) {
        logf("Gerät auf dem Server unbekannt – nächster Versuch in 10 Minuten");
        pausedTil = clock.now() + UnknownDevicePause;
    }
    sys.close(helper);
    helper = 0;
    return false;
}

void handler::killHelper() {
    if (helper == 0) return;
    sys.terminate(helper);
    sys.close(helper);
    helper = 0;
}

void handler::ensureHelper() {
    const std::uint32_t session = sys.activeConsoleSession();
    if (session == NoConsoleSession) return;
    if (helperRunning()) {
        if (session == helperSID) return;
        logf("Sitzungswechsel %d -> %d", helperSID, session);
        killHelper();
    }
    if (clock.now() < pausedTil) return;
    auto started = sys.startHelper(session, job);
    if (!started) {
        logf("Helper starten (Sitzung %d): %v", session, started.error());
        return;
    }
    helper = *started;
    helperSID = session;
    logf("Helper gestartet in Sitzung %d", session);
}

std::pair<bool, std::uint32_t> handler::Execute(const std::vector<std::string>& /*arguments*/,
                                                serviceControls& requests, const svc::StatusReport& report) {
    report(startPending);
    job = sys.createKillOnCloseJob();
    relayStop relay = startRelay ? startRelay() : relayStop{};
    // The relay's thread is gone before the body returns: the process ends
    // soon after, and nothing may still use what it tears down.
    auto stopRelay = [&] {
        if (relay.stop) relay.stop();
        if (relay.join) relay.join();
    };
    report(running);

    TimePoint tickDue = clock.now() + SupervisionPeriod;
    TimePoint updateDue = clock.now() + options.firstUpdateCheck;
    ensureHelper();

    for (;;) {
        const auto control = requests.waitUntil(clock, std::min(tickDue, updateDue));
        if (control) {
            if (*control == svc::ControlStop || *control == svc::ControlShutdown) {
                report(stopPending);
                killHelper();
                logf("Dienst beendet");
                stopRelay();
                return {false, 0};
            }
            if (*control == svc::ControlInterrogate) report(running);
            continue;
        }
        const TimePoint now = clock.now();
        if (now >= updateDue) {
            // The check blocks this loop for up to two downloads; a stop or
            // shutdown meanwhile ends them at once instead of waiting.
            const Context check = Context::background().withCancel();
            requests.watch([check](std::uint32_t control) {
                if (control == svc::ControlStop || control == svc::ControlShutdown) check.cancel();
            });
            const bool installed = updateCheck ? updateCheck(check) : checkUpdate(check, options);
            requests.watch(nullptr);
            if (installed) break;
            updateDue = clock.now() + LaterUpdateChecks;
        }
        if (now >= tickDue) {
            ensureHelper();
            tickDue += SupervisionPeriod;
            // A step that took longer than the period skips the ticks it
            // missed instead of running them back to back.
            if (tickDue <= clock.now()) tickDue = clock.now() + SupervisionPeriod;
        }
    }
    logf("Update installiert – Dienst startet neu");
    killHelper();
    stopRelay();
    return {false, 1};
}

}  // namespace orlo
