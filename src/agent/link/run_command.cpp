#include "agent/link/run_command.hpp"

namespace orlo {

namespace {

// Backslashes are literal except before a quote, where each pair becomes one
// backslash; so backslashes before a quote, and before the closing quote, are
// doubled.
void appendQuoted(std::string& out, const std::string& arg, bool always) {
    if (!always && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        appendQuoted(line, arg, false);
    }
    return line;
}

std::string quotedArgument(const std::string& arg) {
    std::string quoted;
    appendQuoted(quoted, arg, true);
    return quoted;
}

}  // namespace orlo
