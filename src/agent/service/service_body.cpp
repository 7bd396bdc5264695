#include "agent/service/service_body.hpp"

#include <algorithm>

#include "base/format.hpp"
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
    const TimePoint now = clock.now();
    // One that fails the same way at once (no configuration, a crash at
    // start) would otherwise restart, and log, every two seconds for ever.
    repeatedExits = (code == lastExitCode && now - helperStartedAt < SteadyHelperRun) ? repeatedExits + 1 : 0;
    lastExitCode = code;
    if (code == HelperExitUnknownDevice) {
        logf("Helper beendet (Code %d)", code);
        logf("Gerät auf dem Server unbekannt – nächster Versuch in 10 Minuten");
        pausedTil = now + UnknownDevicePause;
    } else if (repeatedExits == 0) {
        logf("Helper beendet (Code %d)", code);
    } else {
        if (repeatedExits == 1) {
            logf("Helper endet wiederholt mit Code %d – weitere Versuche seltener, bis zu alle 5 Minuten", code);
        }
        pausedTil = now + std::min<Duration>(SupervisionPeriod * (1 << std::min(repeatedExits, 8)), LongestHelperPause);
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
        // Once per distinct failure, not every two seconds.
        const std::string failure = format("Helper starten (Sitzung %d): %v", session, started.error());
        if (failure != lastStartError) logf("%s", failure);
        lastStartError = failure;
        return;
    }
    lastStartError.clear();
    helper = *started;
    helperSID = session;
    helperStartedAt = clock.now();
    if (repeatedExits == 0) logf("Helper gestartet in Sitzung %d", session);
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
