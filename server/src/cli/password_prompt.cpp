#include "cli/password_prompt.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/format.hpp"

namespace orlo::server {
namespace {

// One line from the terminal with echo switched off while it is typed.
Result<std::string> askHidden(const std::string& prompt) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    termios old{};
    if (::tcgetattr(STDIN_FILENO, &old) != 0) return fail("Terminal nicht lesbar");
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputs("\n", stderr);
    if (!ok) return fail("keine Eingabe");
    return line;
}

}  // namespace

Result<std::string> readNewPassword(const std::string& name, const EnvLookup& env) {
    if (auto fromEnv = env(passwordEnvName); fromEnv && !fromEnv->empty()) return *fromEnv;
    if (!::isatty(STDIN_FILENO)) {
        return fail(format("kein Terminal: das Passwort bitte eintippen oder in %s übergeben", passwordEnvName));
    }
    auto first = askHidden(format("Passwort für %s: ", name));
    if (!first) return first;
    auto second = askHidden("Passwort wiederholen: ");
    if (!second) return second;
    if (*first != *second) return fail("Die Passwörter stimmen nicht überein");
    return *first;
}

}  // namespace orlo::server
