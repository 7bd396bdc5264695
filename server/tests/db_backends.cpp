#include "db_backends.hpp"

#include <sqlite3.h>

#include "postgres_instance.hpp"
#include "store/postgres_db.hpp"
#include "store/sqlite_db.hpp"

namespace orlo::server {

void PrintTo(DbKind kind, std::ostream* out) { *out << (kind == DbKind::Sqlite ? "Sqlite" : "Postgres"); }

}  // namespace orlo::server

namespace orlo::server::test {

void DbTest::SetUp() {
    if (GetParam() == DbKind::Postgres) {
        std::string missing;
        auto instance = PostgresInstance::get(missing);
        ASSERT_TRUE(instance) << instance.error().message();
        if (!*instance) GTEST_SKIP() << "PostgreSQL-Fall übersprungen: " << missing;
        auto url = (*instance)->freshDatabase();
        ASSERT_TRUE(url) << url.error().message();
        postgres = std::move(*url);
    }
    if (!openInSetUp()) return;
    db = connect();
    ASSERT_TRUE(db);
}

Result<std::unique_ptr<Db>> DbTest::open(std::chrono::milliseconds wait) {
    if (GetParam() == DbKind::Sqlite) return openSqlite(dir.path() / "orlo.db", wait);
    return openPostgres(postgres, PostgresWaits::like(wait));
}

std::unique_ptr<Db> DbTest::connect(std::chrono::milliseconds wait) {
    auto made = open(wait);
    EXPECT_TRUE(made) << made.error().message();
    return made ? std::move(*made) : nullptr;
}

void DbTest::execRaw(const std::string& sql) {
    if (GetParam() == DbKind::Postgres) {
        std::string missing;
        auto st = PostgresInstance::get(missing).value()->execAsOwner(postgres, sql);
        ASSERT_TRUE(st) << st.error().message();
        return;
    }
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "orlo.db").c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(handle);
}

std::string backendName(const testing::TestParamInfo<DbKind>& info) { return testing::PrintToString(info.param); }

}  // namespace orlo::server::test
