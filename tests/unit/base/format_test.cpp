#include "base/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <type_traits>

namespace orlo {
namespace {

using namespace std::chrono_literals;

// Arguments whose meaning would be unclear, or differ between Linux and
// Windows, do not compile.
static_assert(!std::is_constructible_v<FormatArg, char>);
static_assert(!std::is_constructible_v<FormatArg, wchar_t>);
static_assert(!std::is_constructible_v<FormatArg, const int*>);
static_assert(!std::is_constructible_v<FormatArg, const std::filesystem::path&>);
static_assert(std::is_constructible_v<FormatArg, char*>);
static_assert(std::is_constructible_v<FormatArg, unsigned char>);

struct Case {
    std::string got;
    std::string want;
};

void expectAll(std::initializer_list<Case> cases) {
    int i = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << "case " << i;
        ++i;
    }
}

TEST(Format, Verbs) {
    const Error err("Zugriff verweigert");
    const std::string path = "C:\\Programme\\Orlo Support";
    expectAll({
        {format("Kopieren nach %s: %w", path, err), "Kopieren nach C:\\Programme\\Orlo Support: Zugriff verweigert"},
        {format("%s", std::string_view("Größe")), "Größe"},
        {format("Text zu lang zum Eintippen (max. %d Zeichen).", 2000),
         "Text zu lang zum Eintippen (max. 2000 Zeichen)."},
        {format("Sitzungswechsel %d -> %d", std::uint32_t{1}, std::int64_t{-2}), "Sitzungswechsel 1 -> -2"},
        {format("%d %d", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()),
         "-9223372036854775808 18446744073709551615"},
        {format("%v: %s", err, "exit status 5"), "Zugriff verweigert: exit status 5"},
        {format("neuer Versuch in %s", 15s), "neuer Versuch in 15s"},
        {format("%v %v %v", 1500ms, std::chrono::minutes(2), 250us), "1.5s 2m0s 250\u00b5s"},
        {format("%d", 2s), "2000000000"},
        {format("%v %v %v %v", 7, 7u, true, false), "7 7 true false"},
        {format("%v %v %v %v", 1.5, 1e6, 123456.0, 0.0001), "1.5 1e+06 123456 0.0001"},
        {format("%v %v", 1e-5, -2.5e21), "1e-05 -2.5e+21"},
        {format("Desktop gewechselt: %q -> %q", "Default", "Winlogon"),
         "Desktop gewechselt: \"Default\" -> \"Winlogon\""},
        {format("%q %q", err, 1s), "\"Zugriff verweigert\" \"1s\""},
        {format("%s", err), "Zugriff verweigert"},
        {format("100%% sicher"), "100% sicher"},
        {format(""), ""},
        {format("ohne Platzhalter"), "ohne Platzhalter"},
    });
}

TEST(Format, MisfitsAreShownInTheText) {
    expectAll({
        {format("%d und %s", 1), "1 und %!s(MISSING)"},
        {format("x", 1, "a"), "x%!(EXTRA int=1, string=a)"},
        {format("%d", "abc"), "%!d(string=abc)"},
        {format("%s", 5), "%!s(int=5)"},
        {format("%x", 255u), "%!x(uint=255)"},
        {format("%d", Error("kaputt")), "%!d(error=kaputt)"},
        {format("%w", "kein Fehler"), "%!w(string=kein Fehler)"},
        {format("%q", true), "%!q(bool=true)"},
        {format("50%"), "50%!(NOVERB)"},
        {format("%ä", 1), "%!ä(int=1)"},
    });
}

TEST(Format, ErrorfWrapsTheFirstW) {
    const Error first = Error::sentinel("erster");
    const Error second = Error::sentinel("zweiter");

    const Error e = errorf("Schritt %d: %w, danach %w", 3, first, second);
    EXPECT_EQ(e.message(), "Schritt 3: erster, danach zweiter");
    EXPECT_TRUE(is(e, first));
    EXPECT_FALSE(is(e, second));

    const Error plain = errorf("ungültige Server-Adresse %q", "ftp://host");
    EXPECT_EQ(plain.message(), "ungültige Server-Adresse \"ftp://host\"");
    EXPECT_EQ(plain.cause(), nullptr);

    const Error notAnError = errorf("Fehler: %w", "Text");
    EXPECT_EQ(notAnError.message(), "Fehler: %!w(string=Text)");
    EXPECT_EQ(notAnError.cause(), nullptr);
}

TEST(Format, DurationsLikeGo) {
    const struct {
        std::int64_t ns;
        const char* want;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {10, "10ns"},
        {999, "999ns"},
        {1'000, "1\u00b5s"},
        {1'100, "1.1\u00b5s"},
        {250'000, "250\u00b5s"},
        {1'234'567, "1.234567ms"},
        {500'000'000, "500ms"},
        {999'999'999, "999.999999ms"},
        {1'000'000'000, "1s"},
        {1'500'000'000, "1.5s"},
        {2'000'000'000, "2s"},
        {15'000'000'000, "15s"},
        {59'999'999'999, "59.999999999s"},
        {60'000'000'000, "1m0s"},
        {90'000'000'000, "1m30s"},
        {600'000'000'000, "10m0s"},
        {3'600'000'000'000, "1h0m0s"},
        {3'600'500'000'000, "1h0m0.5s"},
        {9'930'000'000'001, "2h45m30.000000001s"},
        {-1'500'000'000, "-1.5s"},
        {-10, "-10ns"},
        {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDuration(std::chrono::nanoseconds(c.ns)), c.want) << c.ns << "ns";
    }
}

TEST(Format, QuoteLikeGo) {
    const struct {
        std::string in;
        const char* want;
    } cases[] = {
        {"", R"("")"},
        {"Bericht.txt", R"("Bericht.txt")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"Grüße, Maß, 5 €, 😀", "\"Grüße, Maß, 5 €, 😀\""},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("a\0b", 3), R"("a\x00b")"},
        {"\x1f\x7f", R"("\x1f\x7f")"},
        {"\xff", R"("\xff")"},
        {"a\xe2\x82", R"("a\xe2\x82")"},         // truncated sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},           // overlong "/"
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},   // encoded surrogate
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},    // a real U+FFFD stays
        {"\xc2\x85", R"("\u0085")"},             // C1 control
        {"a\xc2\xa0z", R"("a\u00a0z")"},         // no-break space
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u200b\ufeff")"},
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
        // soft hyphen, word joiner, private use, noncharacter, plane 15 private use
        {"\xc2\xad\xe2\x81\xa0\xee\x80\x80\xef\xbf\xbe\xf3\xb0\x80\x80", R"("\u00ad\u2060\ue000\ufffe\U000f0000")"},
        {"C:/Daten/../x", R"("C:/Daten/../x")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.in), c.want) << c.want;
    }
}

}  // namespace
}  // namespace orlo
