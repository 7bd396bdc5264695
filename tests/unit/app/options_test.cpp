#include "app/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orlo {
namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> env;  // ORLO_SERVER
    std::string fileToken;           // token in the executable's name
    // Expected: an exit at once with this code, or the plan below.
    std::optional<int> exitCode;
    RunMode mode = RunMode::Quick;
    std::string server;
    std::string token;
    bool silent = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string builtIn(DefaultServer);

const Case cases[] = {
    {"NothingStartsQuickModeWithBuiltInServer", {}, {}, "", {}, RunMode::Quick, builtIn},
    {"VersionWinsOverEverythingAndChoosesNoServer",
     {"--install", "--server=https://x", "-version", "--helper"}, "https://env", "TOKEN234",
     {}, RunMode::Version, ""},
    {"VersionFalseIsOff", {"--version=false"}, {}, "", {}, RunMode::Quick, builtIn},
    {"InstallBeatsUninstall", {"--uninstall", "--install", "--token", "T0K"}, {}, "", {}, RunMode::Install,
     builtIn, "T0K"},
    {"ServiceBeatsEveryMode", {"--install", "--uninstall", "--device", "--helper", "--service"}, {}, "FILETOKEN",
     {}, RunMode::Service, builtIn},
    {"HelperBeatsInstall", {"-install", "-helper"}, {}, "", {}, RunMode::Helper, builtIn},
    {"UninstallBeatsDeviceAndKeepsSilent", {"-device", "-uninstall", "-silent"}, {}, "", {}, RunMode::Uninstall,
     builtIn, "", true},
    {"DeviceTakesTokenAndServer", {"-device", "-token=ABC", "-server", "https://s"}, {}, "", {},
     RunMode::DeviceTest, "https://s", "ABC"},
    {"InstallSilentWithTrue", {"--install", "--silent=true"}, {}, "", {}, RunMode::Install, builtIn, "", true},
    {"SwitchTurnedOffAgainByLastValue", {"--install", "--install=false"}, {}, "", {}, RunMode::Quick, builtIn},
    {"EmptyServerOptionFallsBackToEnvironment", {"--server="}, "https://env.example", "", {}, RunMode::Quick,
     "https://env.example"},
    {"EmptyServerOptionAndEmptyEnvironmentGiveBuiltIn", {"--server="}, "", "", {}, RunMode::Quick, builtIn},
    {"ServerOptionBeatsEnvironment", {"--server", "http://opt"}, "https://env", "", {}, RunMode::Quick,
     "http://opt"},
    {"ServerTakenUnchanged", {"-server= ftp://odd/ "}, {}, "", {}, RunMode::Quick, " ftp://odd/ "},
    {"LastServerCounts", {"--server=https://a", "-server", "https://b"}, {}, "", {}, RunMode::Quick, "https://b"},
    {"TextOptionTakesNextArgumentWhateverItIs", {"--server", "--install"}, {}, "", {}, RunMode::Quick, "--install"},
    {"FileNameTokenStartsSetupAndIgnoresTokenOption", {"--token=OPTION"}, {}, "FILETOKEN", {},
     RunMode::SetupFromFilename, builtIn, "FILETOKEN"},
    {"FileNameTokenIgnoredWithModeOption", {"--uninstall"}, {}, "FILETOKEN", {}, RunMode::Uninstall, builtIn},
    {"PlainWordBeforeInstallStartsQuickMode", {"hallo", "--install"}, {}, "", {}, RunMode::Quick, builtIn},
    {"PlainWordBeforeInstallStartsSetupFromFileName", {"hallo", "--install"}, {}, "FILETOKEN", {},
     RunMode::SetupFromFilename, builtIn, "FILETOKEN"},
    {"DoubleDashEndsOptions", {"--silent", "--", "--install"}, {}, "", {}, RunMode::Quick, builtIn, "", true},
    {"LoneDashEndsOptions", {"-", "--install"}, {}, "", {}, RunMode::Quick, builtIn},
    {"UnknownOptionExits2", {"--bogus"}, {}, "", 2},
    {"UnknownOptionAfterModeExits2", {"--install", "-x"}, {}, "", 2},
    {"UnknownOptionBeatsVersion", {"--version", "--bogus"}, {}, "", 2},
    {"MalformedSwitchValueExits2", {"--install=yes"}, {}, "", 2},
    {"TextOptionWithoutValueExits2", {"--token"}, {}, "", 2},
    {"ThreeDashesExit2", {"---install"}, {}, "", 2},
    {"HelpExits0", {"-help"}, {}, "", 0},
    {"ShortHelpExits0", {"-h"}, {}, "", 0},
    {"DoubleDashHelpExits0BeforeLaterErrors", {"--help", "--bogus"}, {}, "", 0},
};

class OptionsTest : public testing::TestWithParam<Case> {};

TEST_P(OptionsTest, ChoosesModeServerAndExitCode) {
    const Case& c = GetParam();
    const ParsedOptions parsed = parseOptions(c.args);
    ASSERT_EQ(parsed.exitCode, c.exitCode);
    if (c.exitCode) {
        // Unknown options and -help both list every option on standard error;
        // only an error puts its reason first.
        EXPECT_NE(parsed.message.find(usageText()), std::string::npos);
        EXPECT_EQ(parsed.message == usageText(), *c.exitCode == 0);
        return;
    }

    int envReads = 0;
    int fileReads = 0;
    const RunPlan plan = planRun(
        parsed.options,
        [&] {
            ++envReads;
            return c.env;
        },
        [&] {
            ++fileReads;
            return c.fileToken;
        });
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.server, c.server);
    EXPECT_EQ(plan.token, c.token);
    EXPECT_EQ(plan.silent, c.silent);
    // The version output chooses no server at all, and the file name matters
    // only when no mode option is given.
    EXPECT_LE(envReads, plan.mode == RunMode::Version ? 0 : 1);
    const bool fileNameAsked = plan.mode == RunMode::SetupFromFilename || plan.mode == RunMode::Quick;
    EXPECT_EQ(fileReads, fileNameAsked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, OptionsTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UsageTest, ListsEveryOptionWithItsHelpText) {
    const std::string usage = usageText();
    for (const char* line : {"-server text", "Server-Adresse (Standard: eingebaut)", "-install",
                             "als Dienst installieren (Always-On)", "-token text", "Installations-Token aus der Konsole",
                             "-uninstall", "Dienst deinstallieren", "-service", "intern: als Dienst laufen", "-helper",
                             "intern: Sitzungs-Helper", "-device",
                             "Testmodus: als registriertes Gerät verbinden (ohne Dienst)", "-silent",
                             "keine Meldungen anzeigen", "-version", "Version anzeigen"}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace orlo
