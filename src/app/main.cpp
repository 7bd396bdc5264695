// The agent's executable: one program for every role, chosen by its command
// line (see app/entry.hpp).
//
// The process ends without running the destructors of statics: threads that
// nothing joins (desktop workers, clipboard threads, window callbacks, a
// session still closing) may be running at that moment and use them. Every
// log line is already written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.hpp"

#ifdef _WIN32
#include "base/utf.hpp"
#endif

namespace {

[[noreturn]] void endProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(orlo::fromWide(argv[i]));
    endProcess(orlo::runMain(args));
}
#else
int main(int argc, char** argv) { endProcess(orlo::runMain(std::vector<std::string>(argv + 1, argv + argc))); }
#endif
