// "orlo-server user …" against the SQLite file of a data folder and against
// PostgreSQL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fake_clock.hpp"
#include "cli/user_command.hpp"
#include "db_backends.hpp"
#include "store/accounts.hpp"
#include "store/audit.hpp"

namespace orlo::server {
namespace {

class UserCommand : public test::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ::setenv("ORLO_TECH_PASSWORD", "lang-genug", 1);
    }
    void TearDown() override { ::unsetenv("ORLO_TECH_PASSWORD"); }

    int user(std::vector<std::string> args) {
        if (GetParam() == DbKind::Sqlite) {
            args.insert(args.end(), {"--data", dir.path().string()});
        } else {
            args.insert(args.end(), {"--db", postgres.text});
        }
        return runUserCommand(args);
    }
};
ORLO_ON_EACH_BACKEND(UserCommand);

TEST_P(UserCommand, ChangesReachTheDatabaseEachWithItsAuditEntry) {
    EXPECT_EQ(user({"add", "anna"}), 0);
    EXPECT_EQ(user({"add", "anna"}), 1);  // taken
    EXPECT_EQ(user({"disable", "anna"}), 0);
    EXPECT_EQ(user({"remove", "bernd"}), 1);  // unknown
    EXPECT_EQ(user({"list"}), 0);

    FakeClock clock;
    auto anna = Accounts(*db, clock).find("anna").value();
    ASSERT_TRUE(anna);
    EXPECT_TRUE(anna->disabled);
    auto entries = AuditLog(*db, clock).recent(10).value();
    ASSERT_EQ(entries.size(), 2u);  // none for what failed
    EXPECT_EQ(entries[0].kind, auditkind::UserDisable);
    EXPECT_EQ(entries[1].kind, auditkind::UserAdd);
    EXPECT_EQ(entries[1].target, "Techniker anna");
    EXPECT_EQ(entries[1].reason, "Befehlszeile");
}

TEST(UserCommandDatabase, AMalformedAddressIsAWrongCall) {
    EXPECT_EQ(runUserCommand({"list", "--db", "mysql://orlo:geheim99@db/orlo"}), 2);
    EXPECT_EQ(runUserCommand({"list", "--db=postgres://orlo:geheim99@[::1/orlo"}), 2);
}

}  // namespace
}  // namespace orlo::server
