// The test host serves files from one folder only: targets that would reach
// outside it are refused, whatever their spelling.
#include "static_files.hpp"

#include <gtest/gtest.h>

namespace orlo::e2e {
namespace {

const std::filesystem::path root = "/srv/site";

TEST(ResolveTargetTest, MapsPlainTargetsBelowTheRoot) {
    struct Case {
        const char* target;
        const char* file;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"/", "/srv/site/index.html"},
             {"/tests/e2e/pages/", "/srv/site/tests/e2e/pages/index.html"},
             {"/server/console/js/frame_format.js", "/srv/site/server/console/js/frame_format.js"},
             {"/a%20b.js?x=1#y", "/srv/site/a b.js"},
             {"/dir/..x", "/srv/site/dir/..x"},
         }) {
        auto file = resolveTarget(root, c.target);
        ASSERT_TRUE(file) << c.target;
        EXPECT_EQ(*file, std::filesystem::path(c.file)) << c.target;
    }
}

TEST(ResolveTargetTest, RefusesTargetsThatLeaveTheRoot) {
    for (const char* target : {"", "x", "/..", "/../etc/passwd", "/a/../../b", "/a/./b", "/%2e%2e/etc/passwd",
                               "/a%2f..%2f..%2fb", "/a%5c..%5cb", "/..\\b", "/C:/windows", "/a%00b", "/a//b",
                               "/%zz", "/a%2"}) {
        EXPECT_FALSE(resolveTarget(root, target)) << target;
    }
}

TEST(ContentTypeTest, ModulesAreJavaScript) {
    EXPECT_EQ(contentType("x/session_page.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(contentType("x/INDEX.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(contentType("x/data.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace orlo::e2e
