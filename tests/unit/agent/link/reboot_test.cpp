#include "agent/link/reboot.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlo {
namespace {

using namespace std::chrono_literals;

// Records the command instead of running it and answers with `answer`.
struct FakeRunner {
    Result<CommandOutput> answer = CommandOutput{};
    std::vector<std::vector<std::string>> calls;

    CommandRunner runner() {
        return [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return answer;
        };
    }
};

const std::string comment = "Neustart durch Anna Müller (Fernwartung)";

#ifdef _WIN32
TEST(RebootSystem, RunsShutdownExeFromSystemFolder) {
    struct Case {
        std::chrono::nanoseconds delay;
        std::string seconds;
    };
    const std::vector<Case> cases = {{10s, "10"}, {10900ms, "10"}, {999ms, "0"}, {0s, "0"}, {-3s, "0"}, {600s, "600"}};
    for (const Case& c : cases) {
        FakeRunner fake;
        ASSERT_TRUE(RebootSystem(c.delay, comment, fake.runner()).has_value());
        ASSERT_EQ(fake.calls.size(), 1u);
        const auto& argv = fake.calls[0];
        ASSERT_EQ(argv.size(), 8u);
        std::string program = argv[0];
        for (char& ch : program) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(program.ends_with("\\system32\\shutdown.exe")) << argv[0];
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
                  (std::vector<std::string>{"/r", "/t", c.seconds, "/c", comment, "/d", "p:0:0"}));
    }
}
#else
TEST(RebootSystem, RunsShutdownWithDelayRoundedUpToMinutes) {
    struct Case {
        std::chrono::nanoseconds delay;
        std::string minutes;
    };
    const std::vector<Case> cases = {
        {10s, "+1"}, {10900ms, "+1"}, {0s, "+0"}, {999ms, "+0"}, {-3s, "+0"}, {60s, "+1"}, {61s, "+2"}, {3600s, "+60"},
    };
    for (const Case& c : cases) {
        FakeRunner fake;
        ASSERT_TRUE(RebootSystem(c.delay, comment, fake.runner()).has_value());
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0], (std::vector<std::string>{"/sbin/shutdown", "-r", c.minutes, comment}));
    }
}
#endif

TEST(RebootSystem, FailedShutdownGivesExitStatusAndOutput) {
    FakeRunner fake;
    fake.answer = CommandOutput{1190, "Ein Herunterfahren des Systems wurde bereits geplant.(1190)\r\n"};
    const Status status = RebootSystem(10s, comment, fake.runner());
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "Exit-Status 1190: Ein Herunterfahren des Systems wurde bereits geplant.(1190)\r\n");
}

TEST(RebootSystem, ProgramThatCannotStartGivesErrorAndEmptyOutput) {
    FakeRunner fake;
    fake.answer = std::unexpected(Error("Starten von shutdown: Datei nicht gefunden"));
    const Status status = RebootSystem(10s, comment, fake.runner());
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), "Starten von shutdown: Datei nicht gefunden: ");
}

TEST(WindowsCommandLine, QuotesSoThatArgumentsSplitBack) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"C:\\Windows\\system32\\shutdown.exe", "/r", "/t", "10"}, "C:\\Windows\\system32\\shutdown.exe /r /t 10"},
        {{"C:\\Program Files\\x.exe", "a b"}, "\"C:\\Program Files\\x.exe\" \"a b\""},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "C:\\dir\\"}, "p C:\\dir\\"},                      // no quotes needed: backslashes stay
        {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},          // doubled before the closing quote
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},              // 2 backslashes + quote -> 5 + quote
        {{"p", "tab\there"}, "p \"tab\there\""},
    };
    for (const Case& c : cases) EXPECT_EQ(windowsCommandLine(c.argv), c.line);
}

#ifdef _WIN32
TEST(RunCommand, CollectsOutputAndExitCode) {
    std::vector<std::string> argv = rebootCommand(0, "");
    const std::string cmd = argv[0].substr(0, argv[0].rfind('\\')) + "\\cmd.exe";
    auto result = runCommand({cmd, "/c", "echo hallo& exit 3"});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exitCode, 3);
    EXPECT_NE(result->output.find("hallo"), std::string::npos) << result->output;
}

TEST(RunCommand, MissingProgramFailsToStart) {
    auto result = runCommand({"C:\\nicht\\vorhanden.exe"});
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message().find("CreateProcessW"), std::string::npos) << result.error().message();
}
#else
TEST(RunCommand, CollectsBothStreamsInOrderAndExitCode) {
    auto result = runCommand({"/bin/sh", "-c", "echo eins; echo zwei >&2; echo drei; exit 3"});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exitCode, 3);
    EXPECT_EQ(result->output, "eins\nzwei\ndrei\n");
}

TEST(RunCommand, PassesArgumentsWithoutShell) {
    const std::string text = "a b; $(false) 'q' \"x\" *";
    auto result = runCommand({"/usr/bin/printf", "%s", text});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_EQ(result->output, text);
}

TEST(RunCommand, SignalGivesShellStyleExitCode) {
    auto result = runCommand({"/bin/sh", "-c", "kill -TERM $$"});
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exitCode, 128 + 15);
}

TEST(RunCommand, MissingProgramFailsToStart) {
    auto result = runCommand({"/nicht/vorhanden"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Starten von /nicht/vorhanden: posix_spawn: No such file or directory");
}
#endif

}  // namespace
}  // namespace orlo
