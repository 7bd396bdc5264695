// Clipboard text and file lists through the real system clipboard.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "agent/desktop/desktop_windows.hpp"
#include "base/utf.hpp"

namespace orlo {
namespace {

// The clipboard's raw content in one format, read directly.
std::vector<std::uint8_t> rawClipboard(UINT format) {
    std::vector<std::uint8_t> out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE h = GetClipboardData(format)) {
        const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
        if (p != nullptr) {
            out.assign(p, p + GlobalSize(h));
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { desktop = *Open(); }
    void TearDown() override { desktop->Close(); }
    std::shared_ptr<Desktop> desktop;
};

TEST_F(ClipboardTest, TextRoundTrip) {
    for (std::string text : {std::string("Grüße € \U0001F600\r\nzweite Zeile"), std::string("x"), std::string()}) {
        ASSERT_TRUE(desktop->SetClipboard(text)) << text;
        auto got = desktop->GetClipboard();
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, text);
    }
    // An empty text is one NUL unit.
    auto raw = rawClipboard(CF_UNICODETEXT);
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0);
}

TEST_F(ClipboardTest, TextWithNulFailsAndChangesNothing) {
    ASSERT_TRUE(desktop->SetClipboard("vorher"));
    const std::uint32_t seq = desktop->ClipboardSeq();
    auto st = desktop->SetClipboard(std::string("a\0b", 3));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Text enthält ein NUL-Zeichen");
    EXPECT_EQ(desktop->ClipboardSeq(), seq);
    EXPECT_EQ(*desktop->GetClipboard(), "vorher");
}

TEST_F(ClipboardTest, FileListRoundTripWithDropFilesLayoutAndCopyEffect) {
    const std::vector<std::string> paths = {"C:\\a.txt", "C:\\b", "C:\\Grüße\\€.txt"};
    ASSERT_TRUE(desktop->SetClipboardFiles(paths));
    auto got = desktop->ClipboardFiles();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, paths);

    auto raw = rawClipboard(CF_HDROP);
    ASSERT_GE(raw.size(), 20u);
    DROPFILES header;
    std::memcpy(&header, raw.data(), sizeof(header));
    EXPECT_EQ(sizeof(DROPFILES), 20u);
    EXPECT_EQ(header.pFiles, 20u);
    EXPECT_EQ(header.pt.x, 0);
    EXPECT_EQ(header.pt.y, 0);
    EXPECT_FALSE(header.fNC);
    EXPECT_TRUE(header.fWide);
    std::u16string names(reinterpret_cast<const char16_t*>(raw.data() + 20), (raw.size() - 20) / 2);
    EXPECT_TRUE(names.starts_with(std::u16string(u"C:\\a.txt\0C:\\b\0C:\\Grüße\\€.txt\0\0", 30)));

    auto effect = rawClipboard(RegisterClipboardFormatW(L"Preferred DropEffect"));
    ASSERT_GE(effect.size(), 4u);
    EXPECT_EQ(effect[0], DROPEFFECT_COPY);
    EXPECT_EQ(effect[1] | effect[2] | effect[3], 0);
    // The text is gone: the file list replaced the clipboard.
    EXPECT_EQ(*desktop->GetClipboard(), "");
}

TEST_F(ClipboardTest, EmptyFileListFailsAndLeavesTheClipboard) {
    ASSERT_TRUE(desktop->SetClipboard("bleibt"));
    auto st = desktop->SetClipboardFiles({});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "keine Dateien");
    EXPECT_EQ(*desktop->GetClipboard(), "bleibt");
    auto nul = desktop->SetClipboardFiles({"C:\\a", std::string("C:\\b\0", 5)});
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message(), "Text enthält ein NUL-Zeichen");
    EXPECT_EQ(*desktop->GetClipboard(), "bleibt");
}

TEST_F(ClipboardTest, SequenceChangesWithEveryWrite) {
    std::uint32_t seq = desktop->ClipboardSeq();
    ASSERT_TRUE(desktop->SetClipboard("eins"));
    EXPECT_NE(desktop->ClipboardSeq(), seq);
    seq = desktop->ClipboardSeq();
    ASSERT_TRUE(desktop->SetClipboardFiles({"C:\\eins.txt"}));
    EXPECT_NE(desktop->ClipboardSeq(), seq);
}

TEST_F(ClipboardTest, NoTextAndNoFilesAreNoFailure) {
    // A bitmap only.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 4, 4);
    ReleaseDC(nullptr, screen);
    ASSERT_NE(SetClipboardData(CF_BITMAP, bmp), nullptr);
    CloseClipboard();

    auto text = desktop->GetClipboard();
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "");
    auto files = desktop->ClipboardFiles();
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_TRUE(files->empty());
}

// After a write the agent's window owns the clipboard: other programs send
// it messages and wait for the answer, when they empty the clipboard among
// other times. The limit only ends a test that would otherwise hang.
TEST_F(ClipboardTest, OwnerWindowAnswersOtherProgramsAfterAWrite) {
    const std::function<Status()> writes[] = {
        [&] { return desktop->SetClipboard("vom Techniker"); },
        [&] { return desktop->SetClipboardFiles({"C:\\a.txt"}); },
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(writes[round]()) << round;
        const std::uint32_t seq = desktop->ClipboardSeq();
        bool answered = false, emptied = false;
        std::thread other([&] {
            DWORD_PTR result = 0;
            answered = SendMessageTimeoutW(GetClipboardOwner(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 30000, &result) != 0;
            if (OpenClipboard(nullptr)) {
                emptied = EmptyClipboard() != 0;
                CloseClipboard();
            }
        });
        other.join();
        EXPECT_TRUE(answered) << round;
        EXPECT_TRUE(emptied) << round;
        EXPECT_NE(desktop->ClipboardSeq(), seq) << round;
        EXPECT_EQ(*desktop->GetClipboard(), "") << round;
    }
}

TEST_F(ClipboardTest, HeldByAnotherThreadIsBusy) {
    ASSERT_TRUE(desktop->SetClipboard("vorher"));
    std::promise<void> opened, release;
    std::thread holder([&] {
        OpenClipboard(nullptr);
        opened.set_value();
        release.get_future().wait();
        CloseClipboard();
    });
    opened.get_future().wait();
    auto st = desktop->SetClipboard("nachher");
    auto got = desktop->GetClipboard();
    release.set_value();
    holder.join();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Zwischenablage ist belegt");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Zwischenablage ist belegt");
    EXPECT_EQ(*desktop->GetClipboard(), "vorher");
}

}  // namespace
}  // namespace orlo
