// Update files, downloads and the console's static files over HTTP.
#include <gtest/gtest.h>

#include "server_rig.hpp"
#include "util/digest.hpp"

namespace orlo::server {
namespace {

using test::json;
using test::ServerRig;

TEST(Files, UpdateFilesAnnounceAndServeTheReleasedAgent) {
    ServerRig rig;
    auto version = test::httpRequest(rig.port, "GET", "/agent/version");
    ASSERT_EQ(version.status, 200u);
    auto record = json::parse(version.body);
    EXPECT_EQ(record["version"], test::fakeVersion);
    EXPECT_EQ(record["sha256"], sha256Hex(test::fakeExe));

    auto exe = test::httpRequest(rig.port, "GET", "/agent/OrloSupport.exe");
    ASSERT_EQ(exe.status, 200u);
    EXPECT_EQ(exe.body, test::fakeExe);

    // A new build in the folder is announced with its own digest.
    ServerRig::write(rig.dir.path() / "release" / "OrloSupport.exe", "MZ newer build");
    ServerRig::write(rig.dir.path() / "release" / "version", "def5678-10");
    auto newer = json::parse(test::httpRequest(rig.port, "GET", "/agent/version").body);
    EXPECT_EQ(newer["version"], "def5678-10");
    EXPECT_EQ(newer["sha256"], sha256Hex("MZ newer build"));
    EXPECT_FALSE(newer.contains("signature"));

    // A signed release hands its signature out with the record.
    ServerRig::write(rig.dir.path() / "release" / "signature", "c2lnbmllcnQ=\n");
    auto signedRecord = json::parse(test::httpRequest(rig.port, "GET", "/agent/version").body);
    EXPECT_EQ(signedRecord["signature"], "c2lnbmllcnQ=");
}

TEST(Files, WithoutAReleaseThereIsNothingToUpdate) {
    ServerRig rig([](ServerConfig& c) { c.releaseDir = c.dataDir / "leer"; });
    auto version = test::httpRequest(rig.port, "GET", "/agent/version");
    EXPECT_EQ(version.status, 404u);
    // The folder stays the server's business.
    EXPECT_EQ(version.body.find("leer"), std::string::npos) << version.body;
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/agent/OrloSupport.exe").status, 404u);
    auto page = test::httpRequest(rig.port, "GET", "/download");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.body.find("/download/OrloSupport.exe"), std::string::npos);
}

TEST(Files, SetupDownloadCarriesAUsableTokenInItsName) {
    ServerRig rig;
    const std::string token = rig.makeToken();
    auto setup = test::httpRequest(rig.port, "GET", "/download/OrloSupport-Setup-" + token + ".exe");
    ASSERT_EQ(setup.status, 200u);
    EXPECT_EQ(setup.body, test::fakeExe);
    EXPECT_EQ(setup.header("Content-Disposition"), "attachment; filename=\"OrloSupport-Setup-" + token + ".exe\"");

    const std::string missing = "/download/OrloSupport-Setup-AAAAAAAAAAAAAAAA.exe";
    EXPECT_EQ(test::httpRequest(rig.port, "GET", missing).status, 404u);
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/download/OrloSupport-Setup-.exe").status, 404u);
    const std::string used = rig.makeToken(TokenLimits{.uses = 1});
    auto enroller = rig.agent();
    enroller->sendJson({{"type", "enroll"}, {"token", used}, {"proto", 1}});
    ASSERT_TRUE(enroller->nextOfType("enrolled"));
    EXPECT_EQ(test::httpRequest(rig.port, "GET", "/download/OrloSupport-Setup-" + used + ".exe").status, 404u);

    auto quick = test::httpRequest(rig.port, "GET", "/download/OrloSupport.exe");
    EXPECT_EQ(quick.status, 200u);
    EXPECT_EQ(quick.header("Content-Disposition"), "attachment; filename=\"OrloSupport.exe\"");
    auto page = test::httpRequest(rig.port, "GET", "/download/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("href=\"/download/OrloSupport.exe\""), std::string::npos);
}

TEST(Files, ConsoleFilesAreServedAndNothingOutsideThem) {
    ServerRig rig;
    auto index = test::httpRequest(rig.port, "GET", "/");
    EXPECT_EQ(index.status, 200u);
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(index.body.find("Konsole"), std::string::npos);
    auto js = test::httpRequest(rig.port, "GET", "/js/app.js");
    EXPECT_EQ(js.status, 200u);
    EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
    for (const char* target : {"/../data/orlo.db", "/%2e%2e/data/orlo.db", "/js/../../release/version", "/..%2Fdata"}) {
        EXPECT_EQ(test::httpRequest(rig.port, "GET", target).status, 404u) << target;
    }
    EXPECT_EQ(test::httpRequest(rig.port, "DELETE", "/index.html").status, 405u);
}

TEST(Files, EveryPageForbidsFramingReferrersAndForeignContent) {
    ServerRig rig;
    for (const char* target : {"/", "/index.html", "/download/", "/download"}) {
        auto page = test::httpRequest(rig.port, "GET", target);
        ASSERT_EQ(page.status, 200u) << target;
        EXPECT_TRUE(page.header("Content-Type").starts_with("text/html")) << target;
        const std::string csp = page.header("Content-Security-Policy");
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << target << ": " << csp;
        EXPECT_EQ(csp.find("script-src 'unsafe"), std::string::npos) << target << ": " << csp;
        EXPECT_EQ(page.header("X-Frame-Options"), "DENY") << target;
        EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer") << target;
        EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff") << target;
    }
}

}  // namespace
}  // namespace orlo::server
