#include "agent/ui/ui_texts.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

TEST(UiTextsTest, DisplayCodeGroupsOnlyNineBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"123456789", "123 456 789"},
        {"12345678", "12345678"},
        {"1234567890", "1234567890"},
        {"", ""},
    };
    for (const auto& [code, shown] : cases) EXPECT_EQ(displayCode(code), shown) << code;
}

TEST(UiTextsTest, TechListJoinsWithUnd) {
    EXPECT_EQ(techList({}), "");
    EXPECT_EQ(techList({"Anna"}), "Anna");
    EXPECT_EQ(techList({"Anna", "Ben"}), "Anna und Ben");
    EXPECT_EQ(techList({"Anna", "Ben", "Cem"}), "Anna, Ben und Cem");
}

TEST(UiTextsTest, ConsentQuestionNamesTechnician) {
    EXPECT_EQ(consentQuestion("Anna"),
              "Anna möchte sich per Fernwartung mit Ihrem Computer verbinden.\n\n"
              "Der Techniker sieht dann Ihren Bildschirm und kann Maus und Tastatur bedienen.\n\n"
              "Verbindung zulassen?");
}

}  // namespace
}  // namespace orlo
