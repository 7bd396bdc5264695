#include "agent/link/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/path_utf8.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and environment for the data folder rule;
// both go back when the test ends.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        setVar("ProgramData", utf8Path(root_ / "ProgramData"));
        setVar("ORLO_AGENT_DATA", std::nullopt);
    }

    // Sets (or removes) `name` until the test ends.
    void setVar(const std::string& name, const std::optional<std::string>& value) { env_[name].emplace(name, value); }

    static std::string readBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void writeBytes(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dataDir() const { return root_ / "ProgramData" / "OrloRemote"; }

    test::TempDir dir_;
    const fs::path& root_ = dir_.path();

private:
    // One per variable: replacing it first puts back the value from before
    // the test, which the new one then keeps for its own end.
    std::map<std::string, std::optional<test::ScopedEnv>> env_;
};

TEST_F(ConfigTest, DataDirFollowsEnvironmentAtEveryCall) {
    const std::string programData = utf8Path(root_ / "PD");
    const std::string agentData = utf8Path(root_ / "custom");
    struct Case {
        std::optional<std::string> programData;
        std::optional<std::string> agentData;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {programData, agentData, root_ / "PD" / "OrloRemote"},  // ORLO_AGENT_DATA has no effect
        {programData, std::nullopt, root_ / "PD" / "OrloRemote"},
        {"", agentData, root_ / "custom"},
        {std::nullopt, agentData, root_ / "custom"},
        {"", "", fs::path("./agent-data")},
        {std::nullopt, std::nullopt, fs::path("./agent-data")},
    };
    for (const Case& c : cases) {
        setVar("ProgramData", c.programData);
        setVar("ORLO_AGENT_DATA", c.agentData);
        SCOPED_TRACE(c.programData.value_or("(unset)") + " / " + c.agentData.value_or("(unset)"));
        EXPECT_EQ(DataDir(), c.expected);
        EXPECT_EQ(ConfigPath(), c.expected / "device.json");
    }
}

TEST_F(ConfigTest, NonAsciiFolderNamesSurvive) {
    setVar("ProgramData", std::nullopt);
    setVar("ORLO_AGENT_DATA", utf8Path(root_) + "/Daten-\xC3\xA4\xE2\x82\xAC");
    ASSERT_TRUE(SaveConfig({"https://s", "d", "x"}).has_value());
    EXPECT_TRUE(fs::exists(root_ / fs::path(u8"Daten-\u00e4\u20ac") / "device.json"));
    EXPECT_EQ(LoadConfig().config, (DeviceConfig{"https://s", "d", "x"}));
}

TEST_F(ConfigTest, SavedFileHasExactLayout) {
    ASSERT_TRUE(SaveConfig({"https://support.example.com", "dev-42", "s3cr3t"}).has_value());
    EXPECT_EQ(readBytes(dataDir() / "device.json"),
              "{\n"
              "  \"server\": \"https://support.example.com\",\n"
              "  \"deviceId\": \"dev-42\",\n"
              "  \"secret\": \"s3cr3t\"\n"
              "}");
}

TEST(MarshalConfig, EscapesTextsLikeGo) {
    struct Case {
        std::string in;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"<a&b>", R"("\u003ca\u0026b\u003e")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\xC3\xBC\xE2\x82\xAC\xEF\xBF\xBD", "\"\xC3\xBC\xE2\x82\xAC\xEF\xBF\xBD\""},  // kept as UTF-8
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"bad\xFF\xC3", R"("bad\ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        const std::string file = marshalConfig({c.in, "", ""});
        const std::string prefix = "{\n  \"server\": ";
        ASSERT_TRUE(file.starts_with(prefix));
        EXPECT_EQ(file.substr(prefix.size(), c.json.size()), c.json) << c.json;
        EXPECT_EQ(file.substr(prefix.size() + c.json.size(), 1), ",") << c.json;
    }
}

TEST_F(ConfigTest, SaveThenLoadGivesSameValues) {
    const std::vector<DeviceConfig> configs = {
        {"https://support.example.com", "dev-1", "secret"},
        {"", "", ""},
        {"http://h:8080/pfad?a=1&b=<2>", "ID \"quoted\" \\ back", std::string("tab\tnl\nnul\0end", 15)},
        {"https://\xC3\xBC.example", "\xE2\x80\xA8", "\xF0\x9F\x94\x91"},
    };
    for (const DeviceConfig& config : configs) {
        ASSERT_TRUE(SaveConfig(config).has_value());
        const LoadedConfig loaded = LoadConfig();
        EXPECT_FALSE(loaded.error) << loaded.error->message();
        EXPECT_EQ(loaded.config, config);
    }
}

TEST(ParseConfig, TakesWhatTheFileHolds) {
    struct Case {
        const char* name;
        std::string text;
        DeviceConfig expected;
        bool wantError;
    };
    const std::vector<Case> cases = {
        {"extra keys ignored",
         R"({"server":"s","extra":{"secret":"inner","list":[1,{"deviceId":"x"}]},"deviceId":"d","secret":"k","n":1})",
         {"s", "d", "k"}, false},
        {"missing secret", R"({"server":"s","deviceId":"d"})", {"s", "d", ""}, false},
        {"empty object", "{}", {}, false},
        {"null values", R"({"server":null,"deviceId":"d","secret":null})", {"", "d", ""}, false},
        {"bare null", "null", {}, false},
        {"last duplicate wins", R"({"server":"a","server":"b"})", {"b", "", ""}, false},
        {"keys are case-sensitive", R"({"Server":"s","DEVICEID":"d"})", {}, false},
        {"escapes", R"({"secret":"\u003c\u00fc\ud83d\udd11\n"})", {"", "", "<\xC3\xBC\xF0\x9F\x94\x91\n"}, false},
        {"number secret keeps the others", R"({"server":"s","secret":5,"deviceId":"d"})", {"s", "d", ""}, true},
        {"object server keeps the others", R"({"server":{"a":"b"},"deviceId":"d","secret":"k"})", {"", "d", "k"}, true},
        {"bool and array", R"({"server":true,"deviceId":["d"],"secret":"k"})", {"", "", "k"}, true},
        {"top-level array", R"([{"server":"s"}])", {}, true},
        {"top-level text", R"("server")", {}, true},
        {"syntax error drops everything", R"({"server":"s","deviceId":"d",)", {}, true},
        {"trailing garbage", R"({"server":"s"} x)", {}, true},
        {"empty file", "", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedConfig loaded = parseConfig(c.text);
        ASSERT_TRUE(loaded.config.has_value());
        EXPECT_EQ(*loaded.config, c.expected);
        EXPECT_EQ(loaded.error.has_value(), c.wantError);
    }
}

TEST(ParseConfig, ErrorNamesTheWrongKey) {
    const LoadedConfig loaded = parseConfig(R"({"secret":5})");
    ASSERT_TRUE(loaded.error);
    EXPECT_EQ(loaded.error->message(), "Schlüssel \"secret\": Zahl statt Text");
}

TEST_F(ConfigTest, LoadOfBrokenFileGivesRecordAndError) {
    writeBytes(dataDir() / "device.json", R"({"server":"s","deviceId":7,"secret":"k"})");
    const LoadedConfig loaded = LoadConfig();
    ASSERT_TRUE(loaded.config);
    EXPECT_EQ(*loaded.config, (DeviceConfig{"s", "", "k"}));
    ASSERT_TRUE(loaded.error);
    EXPECT_NE(loaded.error->message().find(utf8Path(dataDir() / "device.json")), std::string::npos)
        << loaded.error->message();
}

TEST_F(ConfigTest, LoadOfMissingFileGivesNoRecord) {
    const LoadedConfig loaded = LoadConfig();
    EXPECT_FALSE(loaded.config);
    ASSERT_TRUE(loaded.error);
    EXPECT_NE(loaded.error->message().find("device.json"), std::string::npos) << loaded.error->message();
}

TEST_F(ConfigTest, SaveReplacesOldFileWithoutLeftovers) {
    writeBytes(dataDir() / "device.json", std::string(4096, 'x'));
    ASSERT_TRUE(SaveConfig({"a", "b", "c"}).has_value());
    ASSERT_TRUE(SaveConfig({"https://new", "id", "key"}).has_value());
    EXPECT_EQ(LoadConfig().config, (DeviceConfig{"https://new", "id", "key"}));
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dataDir())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"device.json"});
}

TEST_F(ConfigTest, SaveFailsWhenFolderCannotBeCreated) {
    // A file where a parent folder should be stops even an administrator.
    writeBytes(root_ / "blocker", "");
    setVar("ProgramData", utf8Path(root_ / "blocker" / "sub"));
    const Status saved = SaveConfig({"s", "d", "k"});
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().message().find("blocker"), std::string::npos) << saved.error().message();
}

TEST_F(ConfigTest, SaveFailsWhenFileCannotBeReplaced) {
    // device.json as a folder cannot be replaced by a file.
    fs::create_directories(dataDir() / "device.json" / "inner");
    const Status saved = SaveConfig({"s", "d", "k"});
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().message().find("device.json"), std::string::npos) << saved.error().message();
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dataDir())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"device.json"});  // the temporary file is gone
}

#ifndef _WIN32
TEST_F(ConfigTest, FolderAndFileAreForTheOwnerOnly) {
    setVar("ProgramData", utf8Path(root_ / "new" / "parents"));
    const Status saved = SaveConfig({"s", "d", "k"});
    ASSERT_TRUE(saved.has_value()) << saved.error().message();

    auto mode = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(root_ / "new"), 0700u);
    EXPECT_EQ(mode(root_ / "new" / "parents"), 0700u);
    EXPECT_EQ(mode(root_ / "new" / "parents" / "OrloRemote"), 0700u);
    EXPECT_EQ(mode(root_ / "new" / "parents" / "OrloRemote" / "device.json"), 0600u);
}

TEST_F(ConfigTest, ReplacedFileIsForTheOwnerOnly) {
    // An old file readable by everyone must not pass its permissions on.
    writeBytes(dataDir() / "device.json", "{}");
    fs::permissions(dataDir() / "device.json", fs::perms::all);
    ASSERT_TRUE(SaveConfig({"s", "d", "k"}).has_value());
    struct stat st {};
    ASSERT_EQ(::stat((dataDir() / "device.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
#endif

}  // namespace
}  // namespace orlo
