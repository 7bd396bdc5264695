// The schema: the statements that SQLite and PostgreSQL write differently,
// side by side, and the migration that brings a database up to date. Every statement of the stores is one text for
// both.
#pragma once

#include <span>

#include "store/storage.hpp"

namespace orlo::server {

struct DialectSql {
    const char* sqlite;
    const char* postgres;

    const char* of(DbKind kind) const { return kind == DbKind::Sqlite ? sqlite : postgres; }
};

namespace dialect {

// Run first in the migration's transaction (may be empty): makes sure the
// version can be read and that one process migrates at a time.
extern const DialectSql versionSetup;
// Gives the schema version in its one row; fails when there is none yet.
extern const DialectSql versionRead;
// Each step brings the schema from its index to the next version and
// records that version.
extern const std::span<const DialectSql> migrations;

}  // namespace dialect

// Brings the schema of a freshly opened database up to date.
Status migrate(Db& db);
}  // namespace orlo::server
