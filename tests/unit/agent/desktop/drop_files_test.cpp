#include "agent/desktop/drop_files.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

TEST(DropFilesBlock, HeaderThenWideNamesAndDoubleNul) {
    auto block = dropFilesBlock({"C:\\a.txt", "C:\\b"});
    ASSERT_TRUE(block) << block.error().message();
    ASSERT_EQ(block->size(), 50u);
    const std::vector<std::uint8_t> header = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(block->begin(), block->begin() + 20), header);
    std::u16string names;
    for (std::size_t i = 20; i < block->size(); i += 2) names += static_cast<char16_t>((*block)[i] | (*block)[i + 1] << 8);
    EXPECT_EQ(names, std::u16string(u"C:\\a.txt\0C:\\b\0\0", 15));
}

TEST(DropFilesBlock, NonAsciiNamesAreUtf16) {
    auto block = dropFilesBlock({"C:\\Grüße\\€.txt"});
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 20u + 2 * (14 + 2));
    EXPECT_EQ((*block)[20 + 2 * 5], 0xFC);  // ü
    EXPECT_EQ((*block)[20 + 2 * 9], 0xAC);  // € = U+20AC
    EXPECT_EQ((*block)[20 + 2 * 9 + 1], 0x20);
}

TEST(DropFilesBlock, NulInAPathFails) {
    auto block = dropFilesBlock({"C:\\a", std::string("C:\\b\0c", 6)});
    ASSERT_FALSE(block);
    EXPECT_EQ(block.error().message(), "Text enthält ein NUL-Zeichen");
}

}  // namespace
}  // namespace orlo
