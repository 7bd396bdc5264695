// The agent's executable: one program for every role, chosen by its command
// line (see app/entry.hpp).
#include <string>
#include <vector>

#include "app/entry.hpp"

#ifdef _WIN32
#include "base/utf.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(orlo::fromWide(argv[i]));
    return orlo::runMain(args);
}
#else
int main(int argc, char** argv) { return orlo::runMain(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
