#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "web/static_files.hpp"

namespace orlo::server {
namespace {

void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(StaticFiles, RequestsStayInsideTheConsoleFolder) {
    orlo::test::TempDir dir;
    const auto root = dir.path() / "console";
    writeFile(root / "index.html", "<html>");
    writeFile(root / "js" / "app.js", "//");
    writeFile(root / "js" / "index.html", "<js>");
    writeFile(root / ".hidden", "x");
    writeFile(dir.path() / "secret.txt", "geheim");
    std::filesystem::create_symlink(dir.path() / "secret.txt", root / "link.txt");
    std::filesystem::create_directories(root / "empty");

    const auto canon = std::filesystem::canonical(root);
    struct Case {
        std::string target;
        std::optional<std::filesystem::path> want;
    } cases[] = {
        {"/", canon / "index.html"},
        {"/index.html?x=1", canon / "index.html"},
        {"/js/app.js", canon / "js" / "app.js"},
        {"/js/", canon / "js" / "index.html"},
        {"/%6As/app.js", canon / "js" / "app.js"},
        {"/../secret.txt", std::nullopt},
        {"/js/../../secret.txt", std::nullopt},
        {"/%2e%2e/secret.txt", std::nullopt},
        {"/js/%2E%2E/%2E%2E/secret.txt", std::nullopt},
        {"/..%2fsecret.txt", std::nullopt},
        {"/js/..\\..\\secret.txt", std::nullopt},
        {"/./index.html", std::nullopt},
        {"/.hidden", std::nullopt},
        {"/link.txt", std::nullopt},  // symbolic link leading outside
        {"//etc/passwd", std::nullopt},
        {"/js//app.js", std::nullopt},
        {"/C:/secret.txt", std::nullopt},
        {"/index.html%00.js", std::nullopt},
        {"/%zz", std::nullopt},
        {"/empty", std::nullopt},  // a folder, not a file
        {"/missing.js", std::nullopt},
        {"index.html", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveStatic(root, c.target), c.want) << c.target;
}

TEST(StaticFiles, ModulesAndPagesGetTheirContentTypes) {
    EXPECT_EQ(contentTypeFor("a/app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(contentTypeFor("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(contentTypeFor("style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(contentTypeFor("blob.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace orlo::server
