// Entry of the agent. For now it only knows the version option; the run
// modes arrive with the server link and the user interface.
#include <cstdio>
#include <string_view>

#include "base/build_version.hpp"

namespace {

int run(int argc, auto** argv, auto isVersionFlag) {
    for (int i = 1; i < argc; ++i) {
        if (isVersionFlag(argv[i])) {
            std::printf("%.*s\n", static_cast<int>(orlo::BuildVersion.size()), orlo::BuildVersion.data());
            std::fflush(stdout);
            return 0;
        }
    }
    std::fprintf(stderr, "Orlo Support %.*s: diese Ausgabe kennt nur --version\n",
                 static_cast<int>(orlo::BuildVersion.size()), orlo::BuildVersion.data());
    return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return run(argc, argv, [](const wchar_t* a) {
        std::wstring_view s(a);
        return s == L"--version" || s == L"-version";
    });
}
#else
int main(int argc, char** argv) {
    return run(argc, argv, [](const char* a) {
        std::string_view s(a);
        return s == "--version" || s == "-version";
    });
}
#endif
