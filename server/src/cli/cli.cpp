#include "cli/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/build_version.hpp"
#include "base/log.hpp"
#include "cli/file_limit.hpp"
#include "cli/init_admin.hpp"
#include "cli/option_table.hpp"
#include "cli/serve_options.hpp"
#include "cli/usage.hpp"
#include "cli/user_command.hpp"
#include "config/data_folder.hpp"
#include "release/release_signing.hpp"
#include "server.hpp"

namespace orlo::server {
namespace {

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

int releaseKeygen(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].starts_with("--")) return usageError("release keygen braucht genau eine Schlüsseldatei");
    auto publicKey = makeReleaseKey(args[0]);
    if (!publicKey) {
        std::fprintf(stderr, "orlo-server: %s\n", publicKey.error().message().c_str());
        return 1;
    }
    std::printf("Privater Schlüssel in %s (nur für den Eigentümer lesbar; sicher aufbewahren).\n"
                "Öffentlicher Schlüssel für den Agenten (-DORLO_RELEASE_PUBLIC_KEY=…):\n%s\n",
                args[0].c_str(), publicKey->c_str());
    return 0;
}

struct SignOptions {
    std::string keyFile;
};

constexpr Option<SignOptions> signRows[] = {
    {.name = "key", .valueName = "SCHLÜSSELDATEI", .help = "privater Schlüssel aus release keygen",
     .doc = "the private key made by `release keygen`",
     .take = [](std::string_view v, SignOptions& into) -> Status {
         into.keyFile = v;
         return {};
     }},
};

int releaseSign(const std::vector<std::string>& args) {
    SignOptions options;
    auto rest = parseOptions<SignOptions>(signRows, args, processEnv(), options);
    if (!rest) return usageError("release sign: " + rest.error().message());
    const std::string& keyFile = options.keyFile;
    if (keyFile.empty() || rest->size() != 2) return usageError("release sign --key DATEI PROGRAMM VERSION");
    if (auto st = signRelease(keyFile, (*rest)[0], (*rest)[1]); !st) {
        std::fprintf(stderr, "orlo-server: %s\n", st.error().message().c_str());
        return 1;
    }
    std::printf("%s als Version %s signiert; version und signature liegen daneben.\n", (*rest)[0].c_str(),
                (*rest)[1].c_str());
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
    if (!args.empty() && args[0] == "release") {
        const std::vector<std::string> rest(args.begin() + std::min<std::size_t>(2, args.size()), args.end());
        if (args.size() >= 2 && args[1] == "keygen") return releaseKeygen(rest);
        if (args.size() >= 2 && args[1] == "sign") return releaseSign(rest);
        return usageError("bekannt sind: release keygen DATEI, release sign --key DATEI PROGRAMM VERSION");
    }
    if (!args.empty() && args[0] == "serve") args.erase(args.begin());
    return serve(args);
}

}  // namespace orlo::server
