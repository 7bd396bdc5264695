// The self-update against a loopback update server: when it asks, what it
// downloads, what it logs, and which files it leaves beside the executable.
#include "agent/service/update_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "base/base64.hpp"
#include "base/fake_clock.hpp"
#include "base/log.hpp"
#include "net/release_signature.hpp"
#include "support/http_test_server.hpp"
#include "support/release_signer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpTestResponse;

const std::string running = "1111111-1";
const std::string announced = "2222222-2";
const std::string oldExe = "MZ bisheriges Programm";
const std::string newExe = "MZ neues Programm " + std::string(100000, 'n');

const std::string announcement = "Update verfügbar: 1111111-1 -> 2222222-2";
const std::string rejected = "Update verworfen (Download fehlerhaft oder Prüfsumme falsch)";

std::string versionJson(const std::string& version, const std::string& sha256, const std::string& signature = "") {
    std::string body = R"({"version":")" + version + R"(","sha256":")" + sha256 + "\"";
    if (!signature.empty()) body += R"(,"signature":")" + signature + "\"";
    return body + "}";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest() {
        exe = root / "OrloSupport.exe";
        std::ofstream(exe, std::ios::binary) << oldExe;
        announce(versionJson(announced, test::sha256Hex(newExe)));
        server.route("/agent/OrloSupport.exe", {.body = newExe});
        setup.runningVersion = running;
        setup.exe = exe;
        setup.loadConfig = [this] { return LoadedConfig{DeviceConfig{serverAddress, "g1", "s1"}, std::nullopt}; };
        setup.rename = [this](const fs::path& from, const fs::path& to) -> Status {
            renames.emplace_back(from.filename().string(), to.filename().string());
            if (failRename == renames.size()) return fail(Error("Umbenennen verweigert"));
            std::error_code ec;
            fs::rename(from, to, ec);
            if (ec) return fail(Error(ec.message()));
            return {};
        };
    }

    void announce(const std::string& body) { server.route("/agent/version", {.body = body}); }

    // The messages logged since the last call.
    std::vector<std::string> newMessages() {
        auto all = log.messages();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seenMessages), all.end());
        seenMessages = all.size();
        return fresh;
    }

    // The files beside the executable and their content.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::directory_iterator(root)) {
            out[entry.path().filename().string()] = readFile(entry.path());
        }
        return out;
    }
    std::map<std::string, std::string> unchanged() const { return {{"OrloSupport.exe", oldExe}}; }
    std::map<std::string, std::string> updated() const {
        return {{"OrloSupport.exe", newExe}, {"OrloSupport.exe.old", oldExe}};
    }

    test::ScopedEnv env[6] = {{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                              {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                              {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
    test::HttpTestServer server;
    std::string serverAddress = server.url();
    test::TempDir dir;
    const fs::path& root = dir.path();
    fs::path exe;
    updateSetup setup;
    std::vector<std::pair<std::string, std::string>> renames;
    std::size_t failRename = 0;  // the n-th rename fails (1-based); 0: none
    LogCapture log;
    std::size_t seenMessages = 0;
};

TEST_F(UpdateCheckTest, InstallsAnnouncedBuildWithDigestInEitherCase) {
    std::string upper = test::sha256Hex(newExe);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    announce(versionJson(announced, upper));

    EXPECT_TRUE(checkUpdate(setup));
    EXPECT_EQ(files(), updated());
    EXPECT_EQ(log.messages(), std::vector<std::string>{announcement});
    const std::vector<std::pair<std::string, std::string>> swap = {{"OrloSupport.exe", "OrloSupport.exe.old"},
                                                                   {"OrloSupport.exe.new", "OrloSupport.exe"}};
    EXPECT_EQ(renames, swap);
}

TEST_F(UpdateCheckTest, SecondUpdateReplacesTheOldCopy) {
    ASSERT_TRUE(checkUpdate(setup));
    const std::string third = "MZ dritte Version";
    announce(versionJson("3333333-3", test::sha256Hex(third)));
    server.route("/agent/OrloSupport.exe", {.body = third});
    setup.runningVersion = announced;

    EXPECT_TRUE(checkUpdate(setup));
    const std::map<std::string, std::string> expected = {{"OrloSupport.exe", third}, {"OrloSupport.exe.old", newExe}};
    EXPECT_EQ(files(), expected);
}

TEST_F(UpdateCheckTest, TrailingSlashesOfTheStoredAddressAreDropped) {
    for (const std::string suffix : {"/", "//"}) {
        SCOPED_TRACE(suffix);
        serverAddress = server.url() + suffix;
        fs::remove(root / "OrloSupport.exe.old");
        std::ofstream(exe, std::ios::binary | std::ios::trunc) << oldExe;
        EXPECT_TRUE(checkUpdate(setup));
    }
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request.target == "/agent/version" || request.target == "/agent/OrloSupport.exe")
            << request.target;
    }
}

// Checks that end before anything is downloaded, without a log line.
TEST_F(UpdateCheckTest, NothingIsDownloadedWithoutAUsableAnnouncement) {
    const std::string digest = test::sha256Hex(newExe);
    struct Case {
        const char* what;
        std::string runningVersion;
        std::string record;
        bool asks;
    };
    const Case cases[] = {
        {"dev build", "dev", versionJson(announced, digest), false},
        {"same version", running, versionJson(running, digest), true},
        {"empty version", running, versionJson("", digest), true},
        {"digest of 63", running, versionJson(announced, digest.substr(1)), true},
        {"digest of 65", running, versionJson(announced, digest + "0"), true},
        {"not JSON", running, "<html>", true},
        {"version not a text", running, R"({"version":2,"sha256":")" + digest + "\"}", true},
        // The running file already is the announced build.
        {"running file has the digest", running, versionJson(announced, test::sha256Hex(oldExe)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t asked = server.count("/agent/version");
        setup.runningVersion = c.runningVersion;
        announce(c.record);
        EXPECT_FALSE(checkUpdate(setup));
        EXPECT_EQ(server.count("/agent/version") - asked, c.asks ? 1u : 0u);
    }
    EXPECT_EQ(server.count("/agent/OrloSupport.exe"), 0u);
    EXPECT_EQ(files(), unchanged());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(UpdateCheckTest, NoConfigurationNoServer) {
    setup.loadConfig = [] { return LoadedConfig{std::nullopt, Error("keine Datei")}; };
    EXPECT_FALSE(checkUpdate(setup));
    serverAddress = "http://127.0.0.1:1";
    setup.loadConfig = [this] { return LoadedConfig{DeviceConfig{serverAddress, "g1", "s1"}, std::nullopt}; };
    EXPECT_FALSE(checkUpdate(setup));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.messages().empty());
}

// Downloads that must not replace the executable.
TEST_F(UpdateCheckTest, BadDownloadsLeaveTheExecutableAndNoNewFile) {
    struct Case {
        const char* what;
        HttpTestResponse download;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"cut short", {.body = newExe, .end = HttpTestResponse::End::cutShort}, {announcement, rejected}},
        {"other content", {.body = newExe + "x"}, {announcement, rejected}},
        {"status 404", {.status = 404, .body = "fehlt"}, {announcement}},
        {"status 500 with the right body", {.status = 500, .body = newExe}, {announcement}},
        {"request fails",
         {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/agent/OrloSupport.exe"}}},
         {announcement, "Update-Download: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.route("/agent/OrloSupport.exe", c.download);
        EXPECT_FALSE(checkUpdate(setup));
        EXPECT_EQ(files(), unchanged());
        auto messages = newMessages();
        ASSERT_EQ(messages.size(), c.logged.size());
        for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_TRUE(messages[i].starts_with(c.logged[i])) << messages[i];
    }
    EXPECT_TRUE(renames.empty());
}

TEST_F(UpdateCheckTest, DownloadCutByTheTimeLimitOrAStopIsRejected) {
    struct Case {
        const char* what;
        std::function<void(FakeClock&, const Context&)> cut;
    };
    const Case cases[] = {
        {"time limit", [](FakeClock& clock, const Context&) { clock.advance(300s); }},
        {"service stops", [](FakeClock&, const Context& ctx) { ctx.cancel(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::HttpTestServer stalling;
        stalling.route("/agent/version", {.body = versionJson(announced, test::sha256Hex(newExe))});
        stalling.route("/agent/OrloSupport.exe", {.body = newExe, .end = HttpTestResponse::End::stall});
        serverAddress = stalling.url();
        FakeClock clock;
        setup.http.clock = &clock;
        setup.ctx = Context::background().withCancel();
        auto pending = std::async(std::launch::async, [&] { return checkUpdate(setup); });
        ASSERT_TRUE(stalling.waitStalled());
        // The download's own limit starts when its request does: wait for its file.
        for (int i = 0; i < 1000 && !fs::exists(root / "OrloSupport.exe.new"); ++i) std::this_thread::sleep_for(10ms);
        c.cut(clock, setup.ctx);
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(pending.get());
        EXPECT_EQ(files(), unchanged());
        EXPECT_EQ(newMessages(), (std::vector<std::string>{announcement, rejected}));
    }
}

TEST_F(UpdateCheckTest, FailedRenamesKeepAWorkingExecutable) {
    struct Case {
        const char* what;
        std::size_t failing;
        std::map<std::string, std::string> left;
    };
    const Case cases[] = {
        {"executable cannot move aside", 1, {{"OrloSupport.exe", oldExe}}},
        {"download cannot move in", 2, {{"OrloSupport.exe", oldExe}, {"OrloSupport.exe.new", newExe}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        renames.clear();
        failRename = c.failing;
        EXPECT_FALSE(checkUpdate(setup));
        EXPECT_EQ(files(), c.left);
        fs::remove(root / "OrloSupport.exe.new");
    }
    // The roll-back: the executable went aside and came back.
    const std::vector<std::pair<std::string, std::string>> rolledBack = {
        {"OrloSupport.exe", "OrloSupport.exe.old"},
        {"OrloSupport.exe.new", "OrloSupport.exe"},
        {"OrloSupport.exe.old", "OrloSupport.exe"}};
    EXPECT_EQ(renames, rolledBack);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{announcement, announcement}));
}

TEST_F(UpdateCheckTest, NoUpdateWhenTheServiceWouldNotComeBack) {
    setup.restartsAfterUpdate = [] { return false; };
    EXPECT_FALSE(checkUpdate(setup));
    EXPECT_EQ(server.count("/agent/OrloSupport.exe"), 0u);
    EXPECT_EQ(files(), unchanged());
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "Update auf 2222222-2 übergangen: der Dienst wird nach dem Beenden nicht neu gestartet"});
    setup.restartsAfterUpdate = [] { return true; };
    EXPECT_TRUE(checkUpdate(setup));
}

TEST_F(UpdateCheckTest, ServerTextsCannotForgeLogLines) {
    announce(versionJson("2222222-2\\n2026/12/16 05:00:00 Dienst beendet", test::sha256Hex(newExe)));
    EXPECT_TRUE(checkUpdate(setup));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Update verfügbar: 1111111-1 -> \"2222222-2\\n2026/12/16 05:00:00 Dienst beendet\"");
}

class SignedUpdateTest : public UpdateCheckTest {
protected:
    SignedUpdateTest() { setup.releaseKey = signer.publicKey(); }
    std::string signature(const std::string& version, const std::string& digest) const {
        return signer.sign(net::releaseSignedText(version, digest));
    }
    test::ReleaseSigner signer;
    test::ReleaseSigner stranger;
};

TEST_F(SignedUpdateTest, GoodSignatureInstalls) {
    const std::string digest = test::sha256Hex(newExe);
    announce(versionJson(announced, digest, signature(announced, digest)));
    EXPECT_TRUE(checkUpdate(setup));
    EXPECT_EQ(files(), updated());
    EXPECT_EQ(log.messages(), std::vector<std::string>{announcement});
}

TEST_F(SignedUpdateTest, MissingOrWrongSignatureIsRefusedBeforeDownloading) {
    const std::string digest = test::sha256Hex(newExe);
    const std::string otherDigest = test::sha256Hex("MZ fremd");
    struct Case {
        const char* what;
        std::string signature;
    };
    const Case cases[] = {
        {"missing", ""},
        {"other key", stranger.sign(net::releaseSignedText(announced, digest))},
        {"over another digest", signature(announced, otherDigest)},
        {"over another version", signature("0000000-0", digest)},
        {"garbage", "!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        announce(versionJson(announced, digest, c.signature));
        EXPECT_FALSE(checkUpdate(setup));
        auto messages = newMessages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with("Update abgelehnt: Version 2222222-2 ist nicht vom Hersteller signiert"))
            << messages[0];
    }
    EXPECT_EQ(server.count("/agent/OrloSupport.exe"), 0u);
    EXPECT_EQ(files(), unchanged());
}

TEST_F(SignedUpdateTest, SignedDigestStillBindsTheFile) {
    const std::string digest = test::sha256Hex(newExe);
    announce(versionJson(announced, digest, signature(announced, digest)));
    server.route("/agent/OrloSupport.exe", {.body = "MZ untergeschoben"});
    EXPECT_FALSE(checkUpdate(setup));
    EXPECT_EQ(files(), unchanged());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{announcement, rejected}));
}

// A build whose configured key does not parse (stray bits after the 32
// bytes) installs nothing. Had it fallen back to the all-zero key, a point
// of small order, this forged signature (R the neutral point, S zero)
// would pass for about every fourth release text.
TEST_F(SignedUpdateTest, AnUnreadableBuiltInKeyLetsNoReleaseIn) {
    const std::string digest = test::sha256Hex(newExe);
    const std::string forged = base64Encode(std::string(1, '\x01') + std::string(63, '\0'));
    std::string version;
    for (int n = 0; n < 64 && version.empty(); ++n) {
        const std::string candidate = "2222222-" + std::to_string(n);
        if (net::verifyRelease(net::ReleaseKey{}, candidate, digest, forged)) version = candidate;
    }
    ASSERT_FALSE(version.empty());
    announce(versionJson(version, digest, forged));
    setup.releaseKey = net::parseReleaseKey("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURr=");
    ASSERT_TRUE(setup.releaseKey && !*setup.releaseKey);

    EXPECT_FALSE(checkUpdate(setup));
    EXPECT_EQ(server.count("/agent/OrloSupport.exe"), 0u);
    EXPECT_EQ(files(), unchanged());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("Update abgelehnt: Version " + version +
                                              " ist nicht vom Hersteller signiert (Release-Schlüssel: "))
        << log.messages()[0];
}

TEST_F(UpdateCheckTest, WithoutAKeyASignatureIsIgnored) {
    announce(versionJson(announced, test::sha256Hex(newExe), "bm9wZQ=="));
    EXPECT_TRUE(checkUpdate(setup));
}

}  // namespace
}  // namespace orlo
