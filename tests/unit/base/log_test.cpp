#include "base/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;

// The UTF-8 form of a path, as the logger takes it on every system.
std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last line feed";
    return lines;
}

// "YYYY/MM/DD hh:mm:ss " at the start of `line`.
bool hasTimestamp(std::string_view line) {
    static constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

class Log : public ::testing::Test {
protected:
    void TearDown() override { logToStderr(); }  // closes the test's file before its folder goes
    test::TempDir temp_;
    const fs::path& dir_ = temp_.path();
};

TEST(LogFormat, LineIsDateTimeBlankMessageLineFeed) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 16;
    when.tm_hour = 5;
    when.tm_min = 7;
    when.tm_sec = 9;
    const struct {
        std::string_view msg;
        const char* want;
    } cases[] = {
        {"text", "2026/12/16 05:07:09 text\n"},
        {"schon mit Zeilenende\n", "2026/12/16 05:07:09 schon mit Zeilenende\n"},
        {"", "2026/12/16 05:07:09 \n"},
        {"zwei\nZeilen", "2026/12/16 05:07:09 zwei\nZeilen\n"},
        {"Leerzeile am Ende\n\n", "2026/12/16 05:07:09 Leerzeile am Ende\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLogLine(when, c.msg), c.want);
}

TEST_F(Log, SinkGetsWholeLinesWithCurrentTimestamp) {
    std::vector<std::string> lines;
    logToSink([&](std::string_view line) { lines.emplace_back(line); });
    logLine("Hallo");
    logf("Helper gestartet in Sitzung %d", 3);
    logToStderr();
    logLine("geht nicht mehr in die Senke");

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(hasTimestamp(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].substr(20), "Hallo\n");
    EXPECT_EQ(lines[1].substr(20), "Helper gestartet in Sitzung 3\n");
}

TEST_F(Log, CaptureCollectsMessages) {
    LogCapture capture;
    logf("Verbindung zum Server: %v – neuer Versuch in %s", Error("abgelehnt"), std::chrono::seconds(2));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Verbindung zum Server: abgelehnt – neuer Versuch in 2s"});
    EXPECT_TRUE(capture.contains("neuer Versuch in 2s"));
    EXPECT_FALSE(capture.contains("5s"));
}

TEST_F(Log, LogOnceRepeatsOnlyAfterADifferentText) {
    LogCapture capture;
    LogOnce once;
    for (const char* text : {"A", "A", "B", "A", "A", ""}) once(text);
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"A", "B", "A", ""}));
}

TEST_F(Log, LogOnceLogsAConcurrentRepeatOnce) {
    LogCapture capture;
    LogOnce once;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) once.log("Aufnahme: GetDC fehlgeschlagen");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(capture.messages().size(), 1u);
}

TEST_F(Log, ConcurrentLinesNeverInterleave) {
    const fs::path file = dir_ / "concurrent.log";
    ASSERT_TRUE(logToFile(utf8(file)).has_value());

    constexpr int threadCount = 8, perThread = 300;
    const std::string padding(300, 'x');  // long lines make a torn write likely if unguarded
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) logf("Faden %d Zeile %d %s", t, i, padding);
        });
    }
    for (auto& t : threads) t.join();
    logToStderr();

    std::set<std::string> seen;
    for (const std::string& line : splitLines(readFile(file))) {
        ASSERT_TRUE(hasTimestamp(line)) << line;
        seen.insert(line.substr(20));
    }
    ASSERT_EQ(seen.size(), std::size_t{threadCount * perThread});
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < perThread; ++i) {
            EXPECT_TRUE(seen.contains(format("Faden %d Zeile %d %s", t, i, padding)));
        }
    }
}

TEST_F(Log, FileIsAppendedOrTruncatedAndCreated) {
    const fs::path file = dir_ / "service.log";
    writeFile(file, "alte Zeile\n");
    ASSERT_TRUE(logToFile(utf8(file), LogFileMode::Append).has_value());
    logLine("neu");
    logToStderr();
    std::vector<std::string> lines = splitLines(readFile(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "alte Zeile");
    EXPECT_EQ(lines[1].substr(20), "neu");

    ASSERT_TRUE(logToFile(utf8(file), LogFileMode::Truncate).has_value());
    logLine("frisch");
    logToStderr();
    lines = splitLines(readFile(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "frisch");

    const fs::path created = dir_ / u8"Grüße.log";  // UTF-8 name, file missing before
    ASSERT_TRUE(logToFile(utf8(created)).has_value());
    logLine("angelegt");
    logToStderr();
    EXPECT_EQ(readFile(created).substr(20), "angelegt\n");
}

TEST_F(Log, UnopenableFileIsReportedAndKeepsTheDestination) {
    std::vector<std::string> lines;
    logToSink([&](std::string_view line) { lines.emplace_back(line); });

    for (const fs::path& bad : {dir_, dir_ / "fehlt" / "x.log"}) {
        const Status st = logToFile(utf8(bad));
        ASSERT_FALSE(st.has_value()) << bad;
        EXPECT_NE(st.error().message().find(utf8(bad)), std::string::npos) << st.error().message();
    }
    logLine("noch in der Senke");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "noch in der Senke\n");
}

}  // namespace
}  // namespace orlo
