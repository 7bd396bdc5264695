// The session helper: the enrolled device on the server, run by the service
// in the console user's session, with the session banner as its interface.
#include <memory>
#include <mutex>

#include "agent/desktop/desktop.hpp"
#include "agent/link/client.hpp"
#include "agent/link/config.hpp"
#include "agent/link/info.hpp"
#include "agent/service/helper_system.hpp"
#include "agent/service/sas_relay.hpp"
#include "agent/service/service.hpp"
#include "agent/service/setup_log.hpp"
#include "agent/ui/banner_ui.hpp"
#include "base/log.hpp"

namespace orlo {

namespace {

// The loaded configuration, rewritten when the server announces a new
// address.
struct storedConfig {
    std::mutex mu;
    DeviceConfig config;

    void changeServer(const std::string& server) {
        std::lock_guard lock(mu);
        config.Server = server;
        if (auto saved = SaveConfig(config); !saved) logf("Neue Server-Adresse speichern: %v", saved.error());
    }
};

}  // namespace

int RunHelper() {
    SetupLog("helper.log");
    LoadedConfig loaded = LoadConfig();
    if (!loaded.config || loaded.error) {
        logf("Konfiguration fehlt: %v", loaded.error ? *loaded.error : Error("keine Konfiguration"));
        return static_cast<int>(HelperExitNoConfig);
    }
    SetDPIAware();
    setSendSecureAttention(signalSAS);
    const DeviceInfo info = CollectInfo();

    // Both live until the process ends: sessions still running call back
    // into the client, and they end with the process.
    auto* stored = new storedConfig;
    stored->config = *loaded.config;
    auto* client = new Client;
    client->Server = stored->config.Server;
    client->DeviceID = stored->config.DeviceID;
    client->Secret = stored->config.Secret;
    client->Info = info;
    client->UI = std::make_shared<BannerUI>();
    client->NewDesktop = Open;
    client->OnServerChange = [stored](const std::string& server) { stored->changeServer(server); };

    logf("Helper startet (Gerät %s, Benutzer %s)", client->DeviceID, info.User);
    const Error ended = client->Run(Context::background());
    return static_cast<int>(is(ended, ErrUnknownDevice) ? HelperExitUnknownDevice : HelperExitLinkEnded);
}

}  // namespace orlo
