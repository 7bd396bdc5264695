// The agent's command line: the nine options, how they are written, and the
// choice of the run mode and of the server address that follows from them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlo {

// The support server used when neither the command line nor ORLO_SERVER
// names one.
inline constexpr std::string_view DefaultServer = "https://support.orlo-support.de";

struct Options {
    std::string server;
    bool install = false;
    std::string token;
    bool uninstall = false;
    bool service = false;
    bool helper = false;
    bool device = false;
    bool silent = false;
    bool version = false;
};

// The outcome of reading the arguments: either options to run with, or an
// exit at once with `exitCode` after writing `message` to standard error
// (2 for an unknown option or a malformed value, 0 for -h and -help).
struct ParsedOptions {
    Options options;
    std::optional<int> exitCode;
    std::string message;
};

// Reads the arguments after the program name. An option has one or two
// leading dashes; a text option takes its value after "=" or as the next
// argument; a switch is on when named and also takes "=true" or "=false".
// The last of repeated options counts. Reading stops at the first argument
// that is not an option, or after a lone "--"; the rest is ignored.
ParsedOptions parseOptions(const std::vector<std::string>& args);

// The list of options with their help texts, as printed for -h.
std::string usageText();

enum class RunMode { Version, Service, Helper, Install, Uninstall, DeviceTest, SetupFromFilename, Quick };

struct RunPlan {
    RunMode mode = RunMode::Quick;
    std::string server;  // empty for Version: no address is chosen then
    std::string token;   // the option's for Install and DeviceTest, the file name's for SetupFromFilename
    bool silent = false;
};

// Chooses the run mode; the first that applies wins: version, service,
// helper, install, uninstall, device test, setup from a token in the file
// name, quick mode. The server address is the option if not empty, else
// ORLO_SERVER if set and not empty, else DefaultServer, taken unchanged.
// `serverFromEnv` reads ORLO_SERVER and `tokenFromFileName` looks for a token
// in the executable's name; each is asked only when its answer matters.
RunPlan planRun(const Options& options, const std::function<std::optional<std::string>()>& serverFromEnv,
                const std::function<std::string()>& tokenFromFileName);

}  // namespace orlo
