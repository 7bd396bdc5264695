#include "app/run_device.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "agent/link/config.hpp"
#include "agent/link/enroll.hpp"
#include "agent/link/info.hpp"
#include "app/modes.hpp"
#include "app/run_quick.hpp"
#include "base/context.hpp"
#include "base/log.hpp"

namespace orlo {

namespace {

// A fresh enrolment with `token`, saved as the device configuration.
Result<DeviceConfig> enrollAndSave(const DeviceTestParts& parts) {
    const DeviceInfo info = CollectInfo();
    const Context never = Context::background();
    auto enrolled = parts.dialer ? enroll(never, parts.dialer, systemClock(), parts.server, parts.token, info)
                                 : Enroll(never, parts.server, parts.token, info.Hostname, info.User, info.OS,
                                          info.Version);
    if (!enrolled) return fail(enrolled.error());
    DeviceConfig config{parts.server, enrolled->DeviceID, enrolled->Secret};
    if (auto saved = SaveConfig(config); !saved) return fail(saved.error());
    logf("Registriert als %s", config.DeviceID);
    return config;
}

// What the technicians read as the end of their sessions when the device
// stops.
constexpr std::string_view stoppedReason = "Gerät beendet";
// How long the sessions get to say goodbye to the server.
constexpr auto sessionEndLimit = std::chrono::seconds(5);

// An interrupt (Ctrl+C, or SIGTERM from the service manager that runs the
// always-on device) ends the sessions first, while the server can still be
// told, and only then the connection.
void stopDevice(Client& client, const Context& running) {
    if (running.done()) return;  // a repeated interrupt while stopping
    logf("Beenden angefordert, offene Sitzungen: %d", client.sessionCount());
    client.endAll(std::string(stoppedReason));
    // Each session ends on a thread of its own, which sends "session-end".
    const auto deadline = std::chrono::steady_clock::now() + sessionEndLimit;
    while (!client.allSessionsEnded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    running.cancel();
}

}  // namespace

int runDeviceTestWith(DeviceTestParts parts) {
    LoadedConfig loaded = LoadConfig();
    DeviceConfig config;
    if (!loaded.config || loaded.error || !parts.token.empty()) {
        if (parts.token.empty()) {
            logf("Keine Registrierung vorhanden – bitte --token angeben");
            return 2;
        }
        auto enrolled = enrollAndSave(parts);
        if (!enrolled) {
            logf("%v", enrolled.error());
            return 1;
        }
        config = std::move(*enrolled);
    } else {
        // The stored address counts, not the one of the command line.
        config = *loaded.config;
    }

    auto client = std::make_shared<Client>();
    keepUntilExit(client);
    const Context running = Context::background().withCancel();
    auto made = parts.makeUI([client, running] { stopDevice(*client, running); });
    if (!made) {
        logf("Gerätetest: %v", made.error());
        return 1;
    }
    const QuickModeUI ui = std::move(*made);

    client->Server = config.Server;
    client->DeviceID = config.DeviceID;
    client->Secret = config.Secret;
    client->Info = CollectInfo();
    client->UI = ui.ui;
    client->NewDesktop = parts.newDesktop;
    client->dialer = parts.dialer;
    auto stored = std::make_shared<std::pair<std::mutex, DeviceConfig>>();
    stored->second = config;
    client->OnServerChange = [stored](const std::string& server) {
        std::lock_guard lock(stored->first);
        stored->second.Server = server;
        (void)SaveConfig(stored->second);
    };

    const Error ended = client->Run(running);
    const bool interrupted = running.done();
    if (interrupted) {
        logLine("Gerätetest beendet");
    } else {
        logf("%v", ended);
    }
    if (ui.close) ui.close();
    return interrupted ? 0 : 1;
}

int runDeviceTest(const std::string& server, const std::string& token) {
    DeviceTestParts parts;
    parts.server = server;
    parts.token = token;
    return runDeviceTestWith(std::move(parts));
}

}  // namespace orlo
