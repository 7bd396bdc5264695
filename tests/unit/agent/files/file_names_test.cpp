// Names and messages of the file channel: how received names become paths,
// the JSON form of the messages and batch identifiers.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "agent/files/file_transfer.hpp"
#include "base/format.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Every name either becomes a relative path below the batch folder or is
// refused with the name as received.
TEST(SafeRel, AcceptsOnlyNamesThatStayInsideTheBatchFolderOnEveryPlatform) {
    struct Case {
        std::string name;
        std::optional<fs::path> accepted;  // none: refused
    };
    const std::vector<Case> cases = {
        {"", {}},
        // Absolute names.
        {"/etc/passwd", {}}, {"\\Windows\\x", {}}, {"//server/share", {}},
        // Empty parts: two separators in a row, a trailing one.
        {"a//b", {}}, {"a\\\\b", {}}, {"a/", {}}, {"a\\", {}},
        // Dot parts.
        {".", {}}, {"..", {}}, {"./a", {}}, {"a/./b", {}}, {"../x", {}}, {"a/../../x", {}}, {"a\\..\\x", {}},
        // Drive letters and streams.
        {"C:x", {}}, {"C:/x", {}}, {"C:\\x", {}}, {"a/b:stream", {}},
        // Characters Windows names cannot hold, and NUL.
        {"a*b", {}}, {"a?b", {}}, {"a\"b", {}}, {"a<b", {}}, {"a>b", {}}, {"a|b", {}}, {"a\0b"s, {}},
        // Windows device names, with or without extension, in any case.
        {"CON", {}}, {"con", {}}, {"Prn.txt", {}}, {"AUX", {}}, {"nul.tar.gz", {}}, {"dir/NUL/x", {}},
        {"COM1", {}}, {"com9.log", {}}, {"LPT1", {}}, {"lPt5.txt", {}}, {"CON .txt", {}}, {"COM\u00b9", {}},
        {"lpt\u00b3.txt", {}},
        // Trailing dots and spaces, which Windows strips.
        {"a.", {}}, {"a ", {}}, {"dir./x", {}}, {"x/y ", {}}, {"...", {}},
        // Accepted, joined with the system's separator.
        {"a\\b", fs::path("a") / "b"},
        {"Ordner/Datei.txt", fs::path("Ordner") / "Datei.txt"},
        {"name with spaces.txt", fs::path("name with spaces.txt")},
        {"a.b.c", fs::path("a.b.c")},
        {"x/y z/w.tar.gz", fs::path("x") / "y z" / "w.tar.gz"},
        {".hidden", fs::path(".hidden")},
        {"..a", fs::path("..a")},
        {" lead", fs::path(" lead")},
        {"CONSOLE.txt", fs::path("CONSOLE.txt")},
        {"COM10", fs::path("COM10")},
        {"LPT0", fs::path("LPT0")},
        {"com", fs::path("com")},
        {"nulla", fs::path("nulla")},
        {"K\u00f6ln/\u00dcbersicht.pdf", fs::path(u8"K\u00f6ln") / fs::path(u8"\u00dcbersicht.pdf")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(quote(c.name));
        auto rel = safeRel(c.name);
        if (!c.accepted) {
            ASSERT_FALSE(rel) << "accepted as " << rel->string();
            EXPECT_EQ(rel.error().message(), "ungültiger Dateiname " + quote(c.name));
            continue;
        }
        ASSERT_TRUE(rel) << rel.error().message();
        EXPECT_EQ(*rel, *c.accepted);
    }
    EXPECT_EQ(safeRel("..\\x").error().message(), "ungültiger Dateiname \"..\\\\x\"");
}

TEST(SafeBatchID, RefusesSeparatorsAndCharactersWindowsNamesCannotHold) {
    for (std::string_view ok : {"b1", "", "a4f09c2d11e0", "..", "x y"}) EXPECT_TRUE(safeBatchID(ok)) << ok;
    for (std::string_view bad : {"a/b", "a\\b", "/", "a:b", "a*b", "a?b", "a|b"}) {
        EXPECT_FALSE(safeBatchID(bad)) << bad;
    }
    EXPECT_FALSE(safeBatchID("a\0b"s));
}

TEST(FileMsg, WritesEveryKeyInRecordOrderAndErrorOnlyWhenSet) {
    fileMsg begin{"begin", 7, "Ordner/Datei.txt", 5, "b1", false, false, ""};
    EXPECT_EQ(encodeFileMsg(begin),
              R"({"t":"begin","id":7,"name":"Ordner/Datei.txt","size":5,"batch":"b1","paste":false,"ctrl":false})");
    fileMsg gone{"done", 0, "", 0, "b2", false, false, "Angebot nicht mehr gültig"};
    EXPECT_EQ(encodeFileMsg(gone),
              R"({"t":"done","id":0,"name":"","size":0,"batch":"b2","paste":false,"ctrl":false,"error":"Angebot nicht mehr gültig"})");
    fileMsg dir{"begin", 0, "leer", -1, "b3", false, false, ""};
    EXPECT_EQ(parseFileMsg(encodeFileMsg(dir)), dir);
}

TEST(FileMsg, ReadsMissingKeysAsEmptyAndIgnoresUnknownOnes) {
    auto msg = parseFileMsg(R"({"t":"done","batch":"b1","paste":true,"extra":[1,2],"id":null})");
    ASSERT_TRUE(msg);
    EXPECT_EQ(*msg, (fileMsg{"done", 0, "", 0, "b1", true, false, ""}));
    auto big = parseFileMsg(R"({"id":4294967295,"size":-9223372036854775808})");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->ID, 4294967295u);
    EXPECT_EQ(big->Size, std::numeric_limits<std::int64_t>::min());
}

TEST(FileMsg, RefusesWhatIsNoObjectOrHasWrongTypes) {
    const std::string noObject = "Dateinachricht: kein JSON-Objekt";
    const struct {
        std::string_view text;
        std::string error;
    } cases[] = {
        {"", noObject},
        {"[]", noObject},
        {"\"begin\"", noObject},
        {"{", noObject},
        {R"({"t":1})", "Dateinachricht: falscher Typ für \"t\""},
        {R"({"id":-1})", "Dateinachricht: falscher Typ für \"id\""},
        {R"({"id":4294967296})", "Dateinachricht: falscher Typ für \"id\""},
        {R"({"id":1.5})", "Dateinachricht: falscher Typ für \"id\""},
        {R"({"size":2.0})", "Dateinachricht: falscher Typ für \"size\""},
        {R"({"size":"5"})", "Dateinachricht: falscher Typ für \"size\""},
        {R"({"size":9223372036854775808})", "Dateinachricht: falscher Typ für \"size\""},
        {R"({"paste":1})", "Dateinachricht: falscher Typ für \"paste\""},
        {R"({"name":["a"]})", "Dateinachricht: falscher Typ für \"name\""},
    };
    for (const auto& c : cases) {
        auto msg = parseFileMsg(c.text);
        ASSERT_FALSE(msg) << c.text;
        EXPECT_EQ(msg.error().message(), c.error) << c.text;
    }
}

TEST(RandomID, GivesTwelveLowercaseHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string id = randomID();
        ASSERT_EQ(id.size(), 12u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace orlo
