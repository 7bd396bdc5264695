// The release key and signing commands, checked with the agent's own
// verifier, and the version record that hands the signature out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/release_signature.hpp"
#include "release/release_files.hpp"
#include "release/release_signing.hpp"
#include "support/temp_dir.hpp"
#include "util/digest.hpp"

namespace orlo::server {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

nlohmann::json record(const fs::path& folder) {
    ReleaseFiles files(folder);
    auto text = files.versionRecord();
    EXPECT_TRUE(text.has_value());
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

TEST(ReleaseSigning, KeygenAndSignRoundTripThroughTheAgentsVerifier) {
    orlo::test::TempDir dir;
    const fs::path keyFile = dir.path() / "release.key";
    auto publicText = makeReleaseKey(keyFile);
    ASSERT_TRUE(publicText.has_value()) << publicText.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto publicKey = net::parseReleaseKey(*publicText);
    ASSERT_TRUE(publicKey.has_value()) << *publicText;

    const fs::path release = dir.path() / "release";
    fs::create_directories(release);
    writeFile(release / "OrloSupport.exe", "MZ signierte Version");
    // Unsigned first: the record carries no signature key at all.
    writeFile(release / "version", "0000000-1\n");
    EXPECT_FALSE(record(release).contains("signature"));

    ASSERT_TRUE(signRelease(keyFile, release / "OrloSupport.exe", "3f9c2ab-214").has_value());
    EXPECT_EQ(readFile(release / "version"), "3f9c2ab-214\n");
    const auto signedRecord = record(release);
    ASSERT_TRUE(signedRecord.contains("signature"));
    EXPECT_EQ(signedRecord["version"], "3f9c2ab-214");
    EXPECT_EQ(signedRecord["sha256"], sha256Hex("MZ signierte Version"));
    EXPECT_TRUE(net::verifyRelease(*publicKey, "3f9c2ab-214", signedRecord["sha256"].get<std::string>(),
                                   signedRecord["signature"].get<std::string>())
                    .has_value());

    // A file swapped after signing no longer matches the signature.
    writeFile(release / "OrloSupport.exe", "MZ untergeschoben");
    const auto swapped = record(release);
    EXPECT_FALSE(net::verifyRelease(*publicKey, "3f9c2ab-214", swapped["sha256"].get<std::string>(),
                                    swapped["signature"].get<std::string>())
                     .has_value());
}

TEST(ReleaseSigning, RefusesToOverwriteKeysAndToSignBadInput) {
    orlo::test::TempDir dir;
    const fs::path keyFile = dir.path() / "release.key";
    ASSERT_TRUE(makeReleaseKey(keyFile).has_value());
    const std::string key = readFile(keyFile);
    EXPECT_FALSE(makeReleaseKey(keyFile).has_value());
    EXPECT_EQ(readFile(keyFile), key);

    const fs::path exe = dir.path() / "OrloSupport.exe";
    writeFile(exe, "MZ");
    writeFile(dir.path() / "kein.key", "kein Schlüssel\n");
    EXPECT_FALSE(signRelease(dir.path() / "kein.key", exe, "3f9c2ab-214").has_value());
    EXPECT_FALSE(signRelease(dir.path() / "fehlt.key", exe, "3f9c2ab-214").has_value());
    EXPECT_FALSE(signRelease(keyFile, dir.path() / "fehlt.exe", "3f9c2ab-214").has_value());
    for (const char* version : {"", "3f9c2ab 214", "3f9c2ab-214\n", "v\x01"}) {
        SCOPED_TRACE(version);
        EXPECT_FALSE(signRelease(keyFile, exe, version).has_value());
    }
    EXPECT_FALSE(fs::exists(dir.path() / "signature"));
}

}  // namespace
}  // namespace orlo::server
