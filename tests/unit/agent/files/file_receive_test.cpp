// Files the technician sends: where they land, how names and batches are
// checked, how the data is written and what "done" does.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "base/path_utf8.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "file_test_session.hpp"

namespace orlo::test {
namespace {

using namespace std::chrono_literals;

// The folder name of a batch whose first entry arrived at `when`, written
// out independently of the code under test.
std::string folderName(WallTime when, const std::string& batch) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text + batch;
}

using ReceiveTest = FileSessionTest;

TEST_F(ReceiveTest, BatchFolderIsNamedByTheFirstArrivalAndKeptForLaterEntries) {
    const std::string folder = folderName(clock.wallNow(), "b1");
    begin(1, "Ordner/Datei.txt", 5, "b1");
    data(1, "Hallo");
    text(R"({"t":"end","id":1})");
    EXPECT_EQ(openFiles(), 0u);
    EXPECT_EQ(readFile(base / folder / "Ordner" / "Datei.txt"), "Hallo");

    clock.advance(1min);
    begin(2, "Zweite.txt", 3, "b1");
    data(2, "abc");
    text(R"({"t":"end","id":2})");
    EXPECT_EQ(entries(base), std::vector<std::string>{folder});
    EXPECT_EQ(entries(base / folder), (std::vector<std::string>{"Ordner", "Zweite.txt"}));
    EXPECT_EQ(readFile(base / folder / "Zweite.txt"), "abc");
    EXPECT_TRUE(statuses().empty());
}

TEST_F(ReceiveTest, AcceptedNamesLandInsideTheBatchFolder) {
    const std::vector<std::pair<std::string, fs::path>> names = {
        {"a\\b", fs::path("a") / "b"},
        {"name with spaces.txt", "name with spaces.txt"},
        {"x.y.z", "x.y.z"},
        {"..a", "..a"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
        {"K\u00f6ln/\u00dcbersicht.pdf", pathFromUtf8("K\u00f6ln") / pathFromUtf8("\u00dcbersicht.pdf")},
    };
    std::uint32_t id = 0;
    for (const auto& [name, rel] : names) {
        begin(++id, name, 1, "b1");
        data(id, "x");
        text(format(R"({"t":"end","id":%d})", id));
    }
    EXPECT_TRUE(statuses().empty());
    const fs::path folder = fs::canonical(base / folderName(clock.wallNow(), "b1"));
    for (const auto& [name, rel] : names) {
        SCOPED_TRACE(name);
        const fs::path file = folder / rel;
        ASSERT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(readFile(file), "x");
        // The system resolves it to the same place, inside the folder.
        const fs::path resolved = fs::canonical(file);
        EXPECT_EQ(utf8Path(resolved).rfind(utf8Path(folder), 0), 0u) << utf8Path(resolved);
    }
    // Nothing appeared next to the base folder.
    EXPECT_EQ(entries(root), std::vector<std::string>{"OrloRemote"});
}

TEST_F(ReceiveTest, RefusedNamesAndBatchesSendAStatusAndCreateNothing) {
    struct Case {
        std::string name, batch, status;
    };
    const std::vector<Case> cases = {
        {"../x.txt", "b1", R"(ungültiger Dateiname "../x.txt")"},
        {"C:\\x.txt", "b1", R"(ungültiger Dateiname "C:\\x.txt")"},
        {"nul.txt", "b1", R"(ungültiger Dateiname "nul.txt")"},
        {"x.txt", "a/b", R"(ungültiger Dateiname "a/b")"},
        {"x.txt", "..\\..", R"(ungültiger Dateiname "..\\..")"},
        {"x.txt", "a:b", R"(ungültiger Dateiname "a:b")"},
    };
    for (const Case& c : cases) {
        begin(1, c.name, 1, c.batch);
        data(1, "x");
    }
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.status);
    EXPECT_EQ(statuses(), expected);
    EXPECT_EQ(openFiles(), 0u);
    EXPECT_FALSE(fs::exists(base));
    EXPECT_EQ(entries(root), std::vector<std::string>{});
}

TEST_F(ReceiveTest, RefusedEntryStopsDataFromReachingAnEarlierFileWithItsID) {
    begin(1, "erste.txt", 2, "b1");
    data(1, "ab");
    begin(1, "../zweite.txt", 2, "b1");  // the "end" of the first never came
    data(1, "cd");
    EXPECT_EQ(openFiles(), 0u);
    EXPECT_EQ(readFile(base / folderName(clock.wallNow(), "b1") / "erste.txt"), "ab");
}

TEST_F(ReceiveTest, DirectoryEntryMakesTheFolderAndOpensNothing) {
    begin(0, "Leer", -1, "b1");
    begin(0, "Tief/unten/leer", -1, "b1");
    const fs::path folder = base / folderName(clock.wallNow(), "b1");
    EXPECT_TRUE(fs::is_directory(folder / "Leer"));
    EXPECT_TRUE(fs::is_directory(folder / "Tief" / "unten" / "leer"));
    EXPECT_EQ(openFiles(), 0u);
    EXPECT_TRUE(statuses().empty());
}

TEST_F(ReceiveTest, BinaryMessagesAreAddressedByTheirBigEndianID) {
    begin(258, "datei.bin", 4, "b1");
    const fs::path file = base / folderName(clock.wallNow(), "b1") / "datei.bin";
    raw(std::string("\x00\x00\x01\x02", 4));  // exactly the id: nothing to write
    EXPECT_EQ(openFiles(), 1u);
    EXPECT_EQ(fs::file_size(file), 0u);
    raw(std::string("\x00\x00\x01", 3));                // too short: dropped
    raw(std::string("\x00\x00\x00\x07zz", 6));          // no file with id 7: dropped
    raw(std::string("\x00\x00\x01\x02" "ab", 6));
    raw(std::string("\x00\x00\x01\x02" "\x00\xff", 6));
    text(R"({"t":"end","id":258})");
    EXPECT_EQ(readFile(file), std::string("ab\x00\xff", 4));
}

TEST_F(ReceiveTest, ExistingFileOfTheSameNameIsReplaced) {
    begin(1, "a.txt", 6, "b1");
    data(1, "langer");
    text(R"({"t":"end","id":1})");
    begin(2, "a.txt", 2, "b1");
    data(2, "ok");
    text(R"({"t":"end","id":2})");
    EXPECT_EQ(readFile(base / folderName(clock.wallNow(), "b1") / "a.txt"), "ok");
}

TEST_F(ReceiveTest, WriteFailureIsReportedAndTheBatchIsNotHandedOverAsComplete) {
    LogCapture log;
    begin(1, "kaputt.txt", 4, "b1");
    begin(2, "gut.txt", 2, "b1");
    const fs::path folder = base / folderName(clock.wallNow(), "b1");
    {
        // The file under id 1 now refuses writes, as a full disk would.
        auto readOnly = LocalFile::openRead(folder / "kaputt.txt");
        ASSERT_TRUE(readOnly);
        fileTransferProbe::plant(files, 1, std::make_shared<LocalFile>(std::move(*readOnly)));
    }
    data(1, "abcd");
    data(2, "ok");
    EXPECT_EQ(openFiles(), 2u);  // still open, for the rest of its data
    text(R"({"t":"end","id":1})");
    text(R"({"t":"end","id":2})");
    text(R"({"t":"done","batch":"b1"})");

    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("Datei schreiben: ", 0), 0u) << log.messages()[0];
    EXPECT_EQ(readFile(folder / "gut.txt"), "ok");
    EXPECT_EQ(openFiles(), 0u);
    // The technician hears which file failed, and the broken batch does not
    // go onto the customer's clipboard as if complete.
    const auto said = statuses();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("Datei \"kaputt.txt\" beim Kunden nicht gespeichert: ", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "Übertragung unvollständig: nichts in die Zwischenablage gelegt.");
    auto clip = desk->ClipboardFiles();
    EXPECT_TRUE(!clip || clip->empty());
}

// The console numbers every batch's files from 1 and may send a second batch
// while the first still runs; pieces name only the id.
TEST_F(ReceiveTest, TwoBatchesWithTheSameIDNeitherMixNorArriveAsComplete) {
    begin(1, "erste.txt", 4, "b1");
    data(1, "ab");
    begin(1, "zweite.txt", 4, "b2");
    data(1, "XY");  // whose is it? Nobody can tell.
    data(1, "cd");
    text(R"({"t":"end","id":1})");
    text(R"({"t":"done","batch":"b1"})");
    text(R"({"t":"done","batch":"b2"})");

    const fs::path first = base / folderName(clock.wallNow(), "b1") / "erste.txt";
    EXPECT_EQ(readFile(first), "ab");
    EXPECT_FALSE(fs::exists(base / folderName(clock.wallNow(), "b2") / "zweite.txt"));
    EXPECT_EQ(openFiles(), 0u);
    EXPECT_EQ(statuses(), (std::vector<std::string>{
                              "Datei \"zweite.txt\" nicht empfangen: zwei Übertragungen mit derselben Kennung",
                              "Übertragung unvollständig: nichts in die Zwischenablage gelegt.",
                              "Übertragung unvollständig: nichts in die Zwischenablage gelegt."}));
    auto clip = desk->ClipboardFiles();
    EXPECT_TRUE(!clip || clip->empty());
}

TEST_F(ReceiveTest, OpenFilesAndBatchesInFlightAreBounded) {
    for (std::uint32_t id = 1; id <= MaxOpenIncoming + 1; ++id) begin(id, format("f%d.txt", id), 1, "b1");
    EXPECT_EQ(openFiles(), MaxOpenIncoming);
    for (std::size_t b = 2; b <= MaxIncomingBatches + 1; ++b) begin(0, "leer", -1, format("b%d", b));
    const std::vector<std::string> expected = {
        format("Datei \"f%d.txt\" nicht empfangen: zu viele offene Dateien", MaxOpenIncoming + 1),
        "Datei \"leer\" nicht empfangen: zu viele Übertragungen gleichzeitig"};
    EXPECT_EQ(statuses(), expected);
    EXPECT_FALSE(fs::exists(base / folderName(clock.wallNow(), format("b%d", MaxIncomingBatches + 1))));

    // An ended file makes room again.
    text(R"({"t":"end","id":1})");
    begin(MaxOpenIncoming + 1, "spaeter.txt", 1, "b1");
    EXPECT_EQ(openFiles(), MaxOpenIncoming);
    EXPECT_EQ(statuses().size(), expected.size());
}

TEST_F(ReceiveTest, UnreadableAndUnknownMessagesAreDropped) {
    text("kein json");
    text(R"({"t":"begin","id":-1,"name":"a.txt","batch":"b1"})");
    text(R"({"t":"rename","name":"a.txt","batch":"b1"})");
    text(R"({"t":"end","id":9})");
    text(R"({"t":"done","batch":"nie"})");
    EXPECT_FALSE(fs::exists(base));
    EXPECT_TRUE(controlChannel->texts().empty());
    EXPECT_TRUE(fileChannel->sent().empty());
}

TEST_F(ReceiveTest, DonePutsTheBatchOnTheClipboardOnce) {
    begin(1, "a.txt", 1, "b1");
    begin(2, "b.txt", 1, "b1");
    begin(3, "Ordner/c.txt", 1, "b1");
    for (std::uint32_t id : {1u, 2u, 3u}) text(format(R"({"t":"end","id":%d})", id));
    const fs::path folder = base / folderName(clock.wallNow(), "b1");

    text(R"({"t":"done","batch":"b1","paste":false})");
    auto clip = desk->ClipboardFiles();
    ASSERT_TRUE(clip);
    EXPECT_EQ(*clip, (std::vector<std::string>{utf8Path(folder / "Ordner"), utf8Path(folder / "a.txt"),
                                               utf8Path(folder / "b.txt")}));
    EXPECT_EQ(port.clipboardWrites(), 1);
    EXPECT_TRUE(desk->inputs().empty());

    const std::uint32_t seq = desk->ClipboardSeq();
    text(R"({"t":"done","batch":"b1","paste":true})");
    EXPECT_EQ(desk->ClipboardSeq(), seq);
    EXPECT_EQ(statuses(), std::vector<std::string>{"3 Element(e) beim Kunden in der Zwischenablage."});
}

struct PasteCase {
    const char* name;
    bool ctrl;
    std::vector<std::pair<std::string, std::string>> keys;  // type, code
};

class PasteTest : public FileSessionTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, PressesVWithCtrlUnlessTheTechnicianHoldsIt) {
    begin(1, "a.txt", 1, "b1");
    begin(0, "leer", -1, "b1");
    text(R"({"t":"end","id":1})");
    text(format(R"({"t":"done","batch":"b1","paste":true,"ctrl":%s})", GetParam().ctrl ? "true" : "false"));

    std::vector<std::pair<std::string, std::string>> keys;
    for (const RecordedInput& in : desk->inputs()) keys.emplace_back(in.Event.T, in.Event.C);
    EXPECT_EQ(keys, GetParam().keys);
    EXPECT_EQ(statuses(), std::vector<std::string>{"2 Element(e) beim Kunden eingefügt (im aktiven Fenster)."});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PasteTest,
    ::testing::Values(PasteCase{"CtrlHeld", true, {{"kd", "KeyV"}, {"ku", "KeyV"}}},
                      PasteCase{"CtrlNotHeld",
                                false,
                                {{"kd", "ControlLeft"}, {"kd", "KeyV"}, {"ku", "KeyV"}, {"ku", "ControlLeft"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, PasteOnTheSecureDesktopReportsTheFailedPaste) {
    begin(1, "a.txt", 1, "b1");
    text(R"({"t":"end","id":1})");
    desk->setSecure(true);
    text(R"({"t":"done","batch":"b1","paste":true,"ctrl":true})");
    EXPECT_EQ(statuses(), std::vector<std::string>{"1 Element(e) beim Kunden in der Zwischenablage; Einfügen "
                                                   "fehlgeschlagen: sicherer Desktop aktiv"});
}

TEST_F(ReceiveTest, ClipboardFailureIsReported) {
    begin(1, "a.txt", 1, "b1");
    text(R"({"t":"end","id":1})");
    desk->Close();
    text(R"({"t":"done","batch":"b1"})");
    EXPECT_EQ(statuses(), std::vector<std::string>{"Zwischenablage: geschlossen"});
}

TEST_F(ReceiveTest, FilesWithoutEndAreClosedWhenTheSessionEnds) {
    begin(1, "offen.txt", 10, "b1");
    data(1, "halb");
    ASSERT_EQ(openFiles(), 1u);
    closeSession();
    EXPECT_EQ(openFiles(), 0u);
    const fs::path file = base / folderName(clock.wallNow(), "b1") / "offen.txt";
    EXPECT_EQ(readFile(file), "halb");
    // On Windows an open file could not be removed.
    std::error_code ec;
    EXPECT_TRUE(fs::remove(file, ec)) << ec.message();
}

}  // namespace
}  // namespace orlo::test
