#include "app/setup_modes.hpp"

#include "base/build_version.hpp"
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orlo {
namespace {

// A system whose answers the test sets and whose calls it records.
struct FakeSetup {
    bool elevated = true;
    bool elevationStarts = true;
    bool answerYes = true;
    std::optional<std::string> installError, uninstallError;

    std::vector<std::string> elevatedWith, questions, shown, installs;
    int uninstalls = 0, installLogs = 0;

    SetupSystem system() {
        SetupSystem s;
        s.elevated = [this] { return elevated; };
        s.startElevated = [this](const std::string& args) {
            elevatedWith.push_back(args);
            return elevationStarts;
        };
        s.confirm = [this](std::string_view q) {
            questions.emplace_back(q);
            return answerYes;
        };
        s.show = [this](std::string_view text, bool isError) {
            shown.push_back((isError ? "E:" : "I:") + std::string(text));
        };
        s.logToInstallLog = [this] { ++installLogs; };
        s.install = [this](const std::string& server, const std::string& token) -> Status {
            installs.push_back(server + "|" + token);
            if (installError) return fail(*installError);
            return {};
        };
        s.uninstall = [this]() -> Status {
            ++uninstalls;
            if (uninstallError) return fail(*uninstallError);
            return {};
        };
        return s;
    }
};

const std::string installed =
    "I:Die Fernwartung wurde erfolgreich installiert.\n\nIhr IT-Betreuer kann sich nun bei "
    "Bedarf mit diesem Computer verbinden.";
const std::string noRights = "E:Ohne Administratorrechte ist die Installation nicht möglich.";

TEST(SetupModes, InstallShowsItsResultUnlessSilent) {
    struct Case {
        std::optional<std::string> error;
        bool silent;
        int exit;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {std::nullopt, false, 0, {installed}},
        {std::nullopt, true, 0, {}},
        {"Dienst starten: kaputt", false, 1, {"E:Die Installation ist fehlgeschlagen:\n\nDienst starten: kaputt"}},
        {"Dienst starten: kaputt", true, 1, {}},
    };
    for (const Case& c : cases) {
        FakeSetup fake;
        fake.installError = c.error;
        LogCapture log;
        EXPECT_EQ(runInstallWith(fake.system(), "https://s", "TOKEN", c.silent), c.exit);
        EXPECT_TRUE(log.contains(c.error ? "Installation fehlgeschlagen: " + *c.error
                                         : "Installation erfolgreich (" + std::string(BuildVersion) + ")"));
        EXPECT_EQ(fake.shown, c.shown);
        EXPECT_EQ(fake.installs, std::vector<std::string>{"https://s|TOKEN"});
        EXPECT_EQ(fake.installLogs, 1);
    }
}

TEST(SetupModes, InstallWithoutAdminRightsFailsWithoutElevatingOrMakingTheLog) {
    FakeSetup fake;
    fake.elevated = false;
    fake.installError = "Für die Installation sind Administratorrechte nötig.";
    EXPECT_EQ(runInstallWith(fake.system(), "https://s", "", false), 1);
    EXPECT_TRUE(fake.elevatedWith.empty());
    EXPECT_EQ(fake.installLogs, 0);
    EXPECT_EQ(fake.shown,
              std::vector<std::string>{
                  "E:Die Installation ist fehlgeschlagen:\n\nFür die Installation sind Administratorrechte nötig."});
}

TEST(SetupModes, SetupFromFileNameAsksThenInstallsHereOrInAnElevatedCopy) {
    struct Case {
        bool yes, elevated, elevationStarts;
        int exit;
        std::vector<std::string> installs, elevatedWith, shown;
    };
    const Case cases[] = {
        {false, false, true, 0, {}, {}, {}},
        {false, true, true, 0, {}, {}, {}},
        {true, true, true, 0, {"https://s|ABCDEFGH"}, {}, {installed}},
        {true, false, true, 0, {}, {"--install --token ABCDEFGH --server \"https://s\""}, {}},
        {true, false, false, 1, {}, {"--install --token ABCDEFGH --server \"https://s\""}, {noRights}},
    };
    for (const Case& c : cases) {
        FakeSetup fake;
        fake.answerYes = c.yes;
        fake.elevated = c.elevated;
        fake.elevationStarts = c.elevationStarts;
        EXPECT_EQ(runSetupFromFilenameWith(fake.system(), "https://s", "ABCDEFGH"), c.exit);
        EXPECT_EQ(fake.questions, std::vector<std::string>{std::string(SetupQuestion)});
        EXPECT_EQ(fake.installs, c.installs);
        EXPECT_EQ(fake.elevatedWith, c.elevatedWith);
        EXPECT_EQ(fake.shown, c.shown);
    }
    EXPECT_EQ(
        SetupQuestion,
        "Fernwartung dauerhaft installieren?\n\nIhr IT-Betreuer kann sich danach jederzeit mit diesem Computer "
        "verbinden, ohne dass Sie ein Programm starten müssen.\n\nDie Installation benötigt Administratorrechte.");
}

TEST(SetupModes, ElevatedCopyGetsTheServerAsOneArgument) {
    struct Case {
        const char* server;
        const char* arguments;
    };
    const Case cases[] = {
        {"https://support.example.com", "--install --token ABCDEFGH --server \"https://support.example.com\""},
        {"http://127.0.0.1:8080/", "--install --token ABCDEFGH --server \"http://127.0.0.1:8080/\""},
        // A trailing backslash or a quote must not open further options.
        {"https://s\\", "--install --token ABCDEFGH --server \"https://s\\\\\""},
        {"https://s\" --silent", "--install --token ABCDEFGH --server \"https://s\\\" --silent\""},
    };
    for (const Case& c : cases) EXPECT_EQ(elevatedInstallArguments("ABCDEFGH", c.server), c.arguments);
}

TEST(SetupModes, UninstallAsksAndReportsUnlessSilent) {
    struct Case {
        bool yes, silent;
        std::optional<std::string> error;
        int exit, uninstalls;
        std::size_t questions;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {false, false, std::nullopt, 0, 0, 1, {}},
        {true, false, std::nullopt, 0, 1, 1, {"I:Die Fernwartung wurde entfernt."}},
        {false, true, std::nullopt, 0, 1, 0, {}},
        {true,
         false,
         "OpenSCManagerW: kaputt",
         1,
         1,
         1,
         {"E:Deinstallation fehlgeschlagen:\n\nOpenSCManagerW: kaputt"}},
        {true, true, "OpenSCManagerW: kaputt", 1, 1, 0, {}},
    };
    for (const Case& c : cases) {
        FakeSetup fake;
        fake.answerYes = c.yes;
        fake.uninstallError = c.error;
        EXPECT_EQ(runUninstallWith(fake.system(), c.silent), c.exit);
        EXPECT_EQ(fake.uninstalls, c.uninstalls);
        EXPECT_EQ(fake.questions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(fake.questions[0], "Soll die Fernwartung von diesem Computer entfernt werden?");
        }
        EXPECT_EQ(fake.shown, c.shown);
        EXPECT_EQ(fake.installLogs, 0);
    }
}

TEST(SetupModes, UninstallWithoutAdminRightsStartsACopyThatIsNotSilent) {
    for (const bool starts : {true, false}) {
        FakeSetup fake;
        fake.elevated = false;
        fake.elevationStarts = starts;
        EXPECT_EQ(runUninstallWith(fake.system(), true), starts ? 0 : 1);
        EXPECT_EQ(fake.elevatedWith, std::vector<std::string>{"--uninstall"});
        EXPECT_TRUE(fake.questions.empty());
        EXPECT_EQ(fake.uninstalls, 0);
        EXPECT_EQ(fake.shown, starts ? std::vector<std::string>{} : std::vector<std::string>{noRights});
    }
}

}  // namespace
}  // namespace orlo
