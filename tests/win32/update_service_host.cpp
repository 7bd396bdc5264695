#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/service/service.hpp"
#include "app/entry.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "update_service_host.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(orlo::fromWide(argv[i]));
    int code = 0;
    if (args == std::vector<std::string>{"--service"}) {
        orlo::ServiceOptions options;
        options.version = std::string(orlo::test::updateHostVersion);
        options.firstUpdateCheck = orlo::test::updateHostFirstCheck;
        options.restartsAfterUpdate = [] { return true; };
        if (auto ran = orlo::RunService(options); !ran) {
            orlo::logf("%v", ran.error());
            code = 1;
        }
    } else {
        code = orlo::runMain(args);
    }
    // As the program ends: without the destructors of statics that threads
    // nobody joins may still use.
    std::fflush(nullptr);
    std::_Exit(code);
}
