// Tests of the stores run once on SQLite and once on PostgreSQL:
//
//   class Tokens : public test::DbTest {};
//   TEST_P(Tokens, …) { … db … }
//   ORLO_ON_EACH_BACKEND(Tokens);
//
// Each case gets a fresh database. Without PostgreSQL the PostgreSQL cases
// are skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <memory>
#include <string>

#include "store/db_url.hpp"
#include "store/storage.hpp"
#include "support/temp_dir.hpp"

namespace orlo::server {
// Names the backend in test names and messages.
void PrintTo(DbKind kind, std::ostream* out);
}  // namespace orlo::server

namespace orlo::server::test {

class DbTest : public testing::TestWithParam<DbKind> {
protected:
    void SetUp() override;
    // False for a case that prepares the database itself before opening it.
    virtual bool openInSetUp() const { return true; }

    // Another connection to the same database, as another process or server
    // node has; its statements wait at most `wait` for a lock.
    Result<std::unique_ptr<Db>> open(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The same, failing the case when it fails.
    std::unique_ptr<Db> connect(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // Runs SQL on the database without the server's code (no migration).
    void execRaw(const std::string& sql);

    orlo::test::TempDir dir;
    DbUrl postgres;  // the PostgreSQL cases' database
    std::unique_ptr<Db> db;
};

std::string backendName(const testing::TestParamInfo<DbKind>& info);

}  // namespace orlo::server::test

#define ORLO_ON_EACH_BACKEND(Suite)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Db, Suite, testing::Values(orlo::server::DbKind::Sqlite, orlo::server::DbKind::Postgres), \
                             orlo::server::test::backendName)
