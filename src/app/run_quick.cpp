#include "app/run_quick.hpp"

#include <mutex>
#include <thread>
#include <vector>

#include "agent/link/info.hpp"
#include "app/modes.hpp"
#include "app/temp_dir.hpp"
#include "base/context.hpp"
#include "base/log.hpp"

namespace orlo {

void keepUntilExit(std::shared_ptr<Client> client) {
    static auto* mu = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<Client>>;
    std::lock_guard lock(*mu);
    kept->push_back(std::move(client));
}

void openQuickLog() {
    auto dir = userTempDir();
    if (!dir) {
        logf("Logdatei: %v", dir.error());
        return;
    }
    if (auto opened = logToFile(*dir + "OrloSupport.log", LogFileMode::Truncate); !opened) {
        logf("%v", opened.error());
    }
}

int runQuickWith(QuickParts parts) {
    SetDPIAware();
    const Context running = Context::background().withCancel();
    auto made = parts.makeUI([running] { running.cancel(); });
    if (!made) {
        logf("Schnellmodus: %v", made.error());
        return 1;
    }
    const QuickModeUI ui = std::move(*made);

    auto client = std::make_shared<Client>();
    client->Server = parts.server;
    client->Quick = true;
    client->Info = CollectInfo();
    client->UI = ui.ui;
    client->NewDesktop = parts.newDesktop;
    client->dialer = parts.dialer;
    keepUntilExit(client);

    // Run returns soon after cancellation: it closes its connection then.
    std::thread connection([client, running] { client->Run(running); });
    waitDone(running);
    if (ui.close) ui.close();
    connection.join();
    return 0;
}

int runQuick(const std::string& server) {
    openQuickLog();
    QuickParts parts;
    parts.server = server;
    return runQuickWith(std::move(parts));
}

}  // namespace orlo
