#include "agent/ui/fd_line_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <string_view>

namespace orlo {
namespace {

// The reading end of a pipe as the terminal stand-in; the test types into the
// writing end.
class FdLineInputTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    void TearDown() override {
        for (int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    void type(std::string_view text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    void endInput() {
        ::close(fds[1]);
        fds[1] = -1;
    }

    int fds[2] = {-1, -1};
};

TEST_F(FdLineInputTest, GivesLinesWithoutLineEnds) {
    auto input = fdLineInput(fds[0]);
    const Context ctx = Context::background().withCancel();
    type("j\r\nnein\nrest");
    EXPECT_EQ(input->readLine(ctx), "j");
    EXPECT_EQ(input->readLine(ctx), "nein");
    endInput();
    EXPECT_EQ(input->readLine(ctx), "rest");  // the last line needs no line end
    EXPECT_EQ(input->readLine(ctx), std::nullopt);
}

TEST_F(FdLineInputTest, WaitEndsWithItsContext) {
    auto input = fdLineInput(fds[0]);
    const Context ctx = Context::background().withCancel();
    auto line = std::async(std::launch::async, [&] { return input->readLine(ctx); });
    ctx.cancel();
    EXPECT_EQ(line.get(), std::nullopt);
    // The input itself goes on.
    type("ja\n");
    EXPECT_EQ(input->readLine(Context::background().withCancel()), "ja");
}

TEST_F(FdLineInputTest, DiscardDropsWhatWasReadAhead) {
    auto input = fdLineInput(fds[0]);
    const Context ctx = Context::background().withCancel();
    type("j\nvorher getippt\n");
    EXPECT_EQ(input->readLine(ctx), "j");
    input->discardPending();
    type("n\n");
    EXPECT_EQ(input->readLine(ctx), "n");
}

TEST_F(FdLineInputTest, ClosedDescriptorIsEndedInput) {
    auto input = fdLineInput(-1);
    EXPECT_EQ(input->readLine(Context::background().withCancel()), std::nullopt);
}

}  // namespace
}  // namespace orlo
