// Files the customer copies: the announcement on the control channel and
// what a fetch sends on the file channel.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "base/path_utf8.hpp"
#include "base/format.hpp"
#include "file_test_session.hpp"

namespace orlo::test {

// Found by argument lookup, so they must live in the namespace of Sent.
inline bool operator==(const FakeChannel::Sent& a, const FakeChannel::Sent& b) {
    return a.data == b.data && a.isText == b.isText;
}
inline void PrintTo(const FakeChannel::Sent& s, std::ostream* os) {
    *os << (s.isText ? "text " : "binary ") << quote(s.data);
}

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr std::chrono::milliseconds limit = 15s;

// A file of `size` bytes that takes no room on disk.
void makeSparse(const fs::path& file, std::uint64_t size) {
    fs::create_directories(file.parent_path());
#ifdef _WIN32
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    ASSERT_TRUE(sized);
#else
    FileSessionTest::writeFile(file, "");
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
#endif
}

std::string beginText(std::uint32_t id, const std::string& name, std::int64_t size, const std::string& batch) {
    return encodeFileMsg(fileMsg{"begin", id, name, size, batch, false, false, ""});
}
std::string endText(std::uint32_t id) { return encodeFileMsg(fileMsg{"end", id, "", 0, "", false, false, ""}); }
std::string doneText(const std::string& batch, const std::string& error = "") {
    return encodeFileMsg(fileMsg{"done", 0, "", 0, batch, false, false, error});
}
FakeChannel::Sent piece(std::uint32_t id, const std::string& content) {
    return {std::string{static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                        static_cast<char>(id)} +
                content,
            false};
}

class OfferTest : public FileSessionTest {
protected:
    fs::path src() const { return root / "Kunde"; }

    // Offers `paths` and gives the announcement, or null when none was sent.
    json offer(const std::vector<fs::path>& paths) {
        const std::size_t before = controlChannel->texts().size();
        std::vector<std::string> texts;
        for (const fs::path& p : paths) texts.push_back(utf8Path(p));
        files.offerClipboardFiles(texts);
        const auto after = controlChannel->texts();
        if (after.size() == before) return nullptr;
        return json::parse(after.back());
    }
    void get(const std::string& batch) { text(format(R"({"t":"get","batch":%q})", batch)); }
    // Waits until the file channel holds a "done" (or `n` messages).
    bool waitDone(std::size_t n) { return fileChannel->waitSent(n, limit); }
    std::vector<FakeChannel::Sent> sent() const { return fileChannel->sent(); }
};

TEST_F(OfferTest, FolderWithEmptySubfolderAndFileAreAnnouncedAndSentInOrder) {
    writeFile(src() / "Bilder" / "a.jpg", "JPEG");
    fs::create_directories(src() / "Bilder" / "leer");
    writeFile(src() / "c.txt", "hallo");

    const json announced = offer({src() / "Bilder", src() / "c.txt"});
    ASSERT_TRUE(announced.is_object());
    const std::string batch = announced.value("batch", "");
    ASSERT_EQ(batch.size(), 12u);
    EXPECT_EQ(controlChannel->texts().back(),
              R"({"auto":true,"batch":")" + batch + R"(","count":2,"names":["Bilder","c.txt"],"size":9,"t":"clip-files"})");

    const std::vector<FakeChannel::Sent> expected = {
        {beginText(1, "Bilder/a.jpg", 4, batch), true},
        piece(1, "JPEG"),
        {endText(1), true},
        {beginText(0, "Bilder/leer", -1, batch), true},
        {beginText(2, "c.txt", 5, batch), true},
        piece(2, "hallo"),
        {endText(2), true},
        {doneText(batch), true},
    };
    get(batch);
    ASSERT_TRUE(waitDone(expected.size()));
    // The offer stays; a second fetch numbers its files from 1 again.
    get(batch);
    ASSERT_TRUE(waitDone(2 * expected.size()));
    closeSession();
    std::vector<FakeChannel::Sent> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(sent(), twice);
}

// The walk runs on the clipboard watch, which the session's end joins.
TEST_F(OfferTest, WalkStopsOnceTheSessionHasEnded) {
    for (int i = 0; i < 20; ++i) writeFile(src() / "viele" / format("%d.txt", i), "x");
    port.Close("Testende");
    EXPECT_TRUE(offer({src() / "viele"}).is_null());
}

TEST_F(OfferTest, OnlyEmptyFoldersAnnounceNothing) {
    fs::create_directories(src() / "leer");
    fs::create_directories(src() / "auch" / "leer");
    EXPECT_TRUE(offer({src() / "leer", src() / "auch", src() / "fehlt"}).is_null());
    EXPECT_TRUE(controlChannel->texts().empty());
}

TEST_F(OfferTest, AutoHoldsUpTo200MiB) {
    makeSparse(src() / "gross.bin", 209715200);
    json exact = offer({src() / "gross.bin"});
    EXPECT_EQ(exact.value("size", 0ull), 209715200ull);
    EXPECT_EQ(exact.value("auto", false), true);

    writeFile(src() / "ein.txt", "1");
    json above = offer({src() / "gross.bin", src() / "ein.txt"});
    EXPECT_EQ(above.value("size", 0ull), 209715201ull);
    EXPECT_EQ(above.value("count", 0), 2);
    EXPECT_EQ(above.value("auto", true), false);
}

TEST_F(OfferTest, NamesHoldTheFirstTenClipboardItems) {
    std::vector<fs::path> paths;
    std::vector<std::string> names;
    for (int i = 1; i <= 12; ++i) {
        const std::string name = format("datei%d.txt", i + 10);
        writeFile(src() / name, "x");
        paths.push_back(src() / name);
        if (i <= 10) names.push_back(name);
    }
    json announced = offer(paths);
    EXPECT_EQ(announced.value("count", 0), 12);
    EXPECT_EQ(announced["names"].get<std::vector<std::string>>(), names);
}

TEST_F(OfferTest, ReplacedOfferCannotBeFetched) {
    writeFile(src() / "erste.txt", "1");
    writeFile(src() / "zweite.txt", "2");
    const std::string first = offer({src() / "erste.txt"}).value("batch", "");
    const std::string second = offer({src() / "zweite.txt"}).value("batch", "");
    ASSERT_NE(first, second);

    get(first);
    ASSERT_TRUE(waitDone(1));
    EXPECT_EQ(sent()[0].data,
              R"({"t":"done","id":0,"name":"","size":0,"batch":")" + first +
                  R"(","paste":false,"ctrl":false,"error":"Angebot nicht mehr gültig"})");
    get(second);
    ASSERT_TRUE(waitDone(5));
    EXPECT_EQ(sent()[1].data, beginText(1, "zweite.txt", 1, second));
    EXPECT_EQ(sent()[4].data, doneText(second));
}

TEST_F(OfferTest, FileIsSentInPiecesOf16384Bytes) {
    std::string content(40000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
    writeFile(src() / "gross.bin", content);
    const std::string batch = offer({src() / "gross.bin"}).value("batch", "");
    get(batch);
    ASSERT_TRUE(waitDone(6));
    const auto all = sent();
    ASSERT_EQ(all.size(), 6u);
    std::string received;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 1; i <= 3; ++i) {
        ASSERT_FALSE(all[i].isText);
        sizes.push_back(all[i].data.size());
        EXPECT_EQ(all[i].data.substr(0, 4), std::string("\x00\x00\x00\x01", 4));
        received += all[i].data.substr(4);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{16388, 16388, 7236}));
    EXPECT_EQ(received, content);
    EXPECT_EQ(all[4].data, endText(1));
}

TEST_F(OfferTest, SendingWaitsWhileMoreThan4MiBAreQueued) {
    writeFile(src() / "a.txt", "abc");
    const std::string batch = offer({src() / "a.txt"}).value("batch", "");
    fileChannel->setBuffered(4194305);
    get(batch);
    ASSERT_TRUE(clock.waitForTimers(1, limit));
    EXPECT_EQ(sent().size(), 1u);  // "begin" only
    clock.advance(5ms);
    ASSERT_TRUE(clock.waitForTimers(1, limit));  // still queued: waits again
    EXPECT_EQ(sent().size(), 1u);
    fileChannel->setBuffered(4194304);  // at the limit is fine
    clock.advance(5ms);
    ASSERT_TRUE(waitDone(4));
    EXPECT_EQ(sent()[1], piece(1, "abc"));
    EXPECT_EQ(sent()[3].data, doneText(batch));
}

TEST_F(OfferTest, ClosingTheSessionMidFileStopsWithoutDone) {
    writeFile(src() / "a.txt", "abc");
    writeFile(src() / "b.txt", "def");
    const std::string batch = offer({src() / "a.txt", src() / "b.txt"}).value("batch", "");
    fileChannel->setBuffered(8u << 20);
    get(batch);
    ASSERT_TRUE(clock.waitForTimers(1, limit));
    closeSession();
    EXPECT_EQ(sent(), (std::vector<FakeChannel::Sent>{{beginText(1, "a.txt", 3, batch), true}}));
}

// Each fetch numbers its files from 1: a second "get" while one runs must
// wait for it, or the console could not tell their pieces apart.
TEST_F(OfferTest, FetchesRunOneAfterTheOtherAndTheirQueueIsBounded) {
    writeFile(src() / "a.txt", "abc");
    const std::string batch = offer({src() / "a.txt"}).value("batch", "");
    fileChannel->setBuffered(8u << 20);
    get(batch);  // runs, held by the full queue
    ASSERT_TRUE(clock.waitForTimers(1, limit));
    for (std::size_t i = 0; i < MaxQueuedFetches + 1; ++i) get(batch);
    // The one beyond the bound is refused at once; the queued ones have not
    // begun.
    EXPECT_EQ(sent(), (std::vector<FakeChannel::Sent>{{beginText(1, "a.txt", 3, batch), true},
                                                      {doneText(batch, "Zu viele Abrufe gleichzeitig"), true}}));

    fileChannel->setBuffered(0);
    clock.advance(5ms);
    const std::size_t fetches = 1 + MaxQueuedFetches;
    ASSERT_TRUE(waitDone(1 + 4 * fetches));
    closeSession();
    const std::vector<FakeChannel::Sent> one = {{beginText(1, "a.txt", 3, batch), true},
                                                piece(1, "abc"),
                                                {endText(1), true},
                                                {doneText(batch), true}};
    std::vector<FakeChannel::Sent> expected = {one[0], {doneText(batch, "Zu viele Abrufe gleichzeitig"), true}};
    expected.insert(expected.end(), one.begin() + 1, one.end());
    for (std::size_t i = 1; i < fetches; ++i) expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(sent(), expected);
}

TEST_F(OfferTest, WithoutFileChannelSendingFails) {
    files.attach(nullptr);
    auto sentMsg = files.sendFileJSON(fileMsg{"done", 0, "", 0, "b1", false, false, ""});
    ASSERT_FALSE(sentMsg);
    EXPECT_EQ(sentMsg.error().message(), "Dateikanal nicht offen");
}

#ifndef _WIN32
// /proc/self/mem is a regular file whose first bytes cannot be read.
TEST_F(OfferTest, FileThatCannotBeReadEndsTheFetchWithTheReasonNotAsComplete) {
    writeFile(src() / "danach.txt", "nie");
    const std::string batch = offer({"/proc/self/mem", src() / "danach.txt"}).value("batch", "");
    get(batch);
    ASSERT_TRUE(waitDone(2));
    closeSession();
    const auto all = sent();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].data, beginText(1, "mem", 0, batch));
    const fileMsg done = parseFileMsg(all[1].data).value();
    EXPECT_EQ(done.T, "done");
    EXPECT_EQ(done.Error.rfind("Datei \"mem\" nicht gelesen: read: ", 0), 0u) << done.Error;
}

TEST_F(OfferTest, LinksAndSpecialFilesAreNotSent) {
    writeFile(src() / "Ordner" / "echt.txt", "echt");
    writeFile(root / "aussen" / "geheim.txt", "geheim");
    fs::create_symlink(src() / "Ordner" / "echt.txt", src() / "Ordner" / "link.txt");
    fs::create_directory_symlink(root / "aussen", src() / "Ordner" / "aussen");
    ASSERT_EQ(::mkfifo((src() / "Ordner" / "fifo").c_str(), 0600), 0);

    const std::string batch = offer({src() / "Ordner"}).value("batch", "");
    get(batch);
    ASSERT_TRUE(waitDone(4));
    closeSession();
    EXPECT_EQ(sent(), (std::vector<FakeChannel::Sent>{{beginText(1, "Ordner/echt.txt", 4, batch), true},
                                                      piece(1, "echt"),
                                                      {endText(1), true},
                                                      {doneText(batch), true}}));
}
#endif

}  // namespace
}  // namespace orlo::test
