#include "app/entry.hpp"

#include <cstdio>

#include "base/env.hpp"
#include "app/modes.hpp"
#include "app/options.hpp"
#include "app/setup_token.hpp"
#include "base/build_version.hpp"

namespace orlo {

namespace {

void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int runMain(const std::vector<std::string>& args) {
    const ParsedOptions parsed = parseOptions(args);
    if (parsed.exitCode) {
        write(stderr, parsed.message);
        return *parsed.exitCode;
    }

    const RunPlan plan = planRun(
        parsed.options, [] { return getEnv("ORLO_SERVER"); }, setupToken);
    switch (plan.mode) {
        case RunMode::Version:
            write(stdout, std::string(BuildVersion) + "\n");
            return 0;
        case RunMode::Service:
            return runService();
        case RunMode::Helper:
            return runHelper();
        case RunMode::Install:
            return runInstall(plan.server, plan.token, plan.silent);
        case RunMode::Uninstall:
            return runUninstall(plan.silent);
        case RunMode::DeviceTest:
            return runDeviceTest(plan.server, plan.token);
        case RunMode::SetupFromFilename:
            return runSetupFromFilename(plan.server, plan.token);
        case RunMode::Quick:
            break;
    }
    return runQuick(plan.server);
}

}  // namespace orlo
