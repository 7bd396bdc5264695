#include "cli.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/build_version.hpp"
#include "base/log.hpp"
#include "data_folder.hpp"
#include "file_limit.hpp"
#include "init_admin.hpp"
#include "server.hpp"
#include "user_command.hpp"

namespace orlo::server {
namespace {

int usageError(const std::string& text) {
    std::fprintf(stderr, "orlo-server: %s\n\n%s", text.c_str(), usageText().c_str());
    return 2;
}

int serve(const std::vector<std::string>& args) {
    auto cfg = parseServeOptions(args, processEnv());
    if (!cfg) return usageError(cfg.error().message());

    // SIGINT and SIGTERM are taken by sigwait below; blocked before any
    // thread starts, so that every thread inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // SIGHUP: load a renewed TLS certificate.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (auto files = raiseOpenFileLimit(); !files) {
        logf("Grenze offener Dateien nicht erhöht: %v", files.error());
    } else {
        logf("Offene Dateien: bis zu %d", *files);
        if (cfg->maxConnections == 0 || cfg->maxConnections + 64 > *files) {
            logf("Warnung: --max-connections %d passt nicht unter die Grenze von %d offenen Dateien",
                 cfg->maxConnections, *files);
        }
    }
    auto server = Server::create(*cfg);
    if (!server) {
        logf("Start fehlgeschlagen: %v", server.error());
        return 1;
    }
    if (!cfg->initAdmin.empty()) {
        if (auto st = initAdmin((*server)->services(), cfg->initAdmin, ::isatty(STDOUT_FILENO) == 1); !st) {
            logf("--init-admin: %v", st.error());
            return 1;
        }
    }
    auto port = (*server)->start();
    if (!port) {
        logf("Start fehlgeschlagen: %v", port.error());
        return 1;
    }
    int sig = 0;
    while (sigwait(&stopSignals, &sig) == 0 && sig == SIGHUP) {
        if (auto st = (*server)->reloadTls(); !st) logf("SIGHUP: %v", st.error());
    }
    logf("Signal %d – Server wird beendet", sig);
    (*server)->stop();
    return 0;
}

}  // namespace

int runCli(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        std::printf("%.*s\n", static_cast<int>(BuildVersion.size()), BuildVersion.data());
        return 0;
    }
    if (!args.empty() && args[0] == "user") return runUserCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!args.empty() && args[0] == "serve") args.erase(args.begin());
    return serve(args);
}

}  // namespace orlo::server
