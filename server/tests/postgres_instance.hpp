// A PostgreSQL server of the test process's own, from Debian's packages: its
// data folder copied from a template that initdb made once per build, a Unix
// socket in a temporary folder, no TCP. It runs as the postgres user when
// the tests run as root, dies with the test process and is stopped by its
// PID at the end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "store/db_url.hpp"

namespace orlo::server::test {

class PostgresInstance {
public:
    // This process's instance, started on first use. Null when PostgreSQL is
    // not installed, with what is missing in `missing`; an error when it is
    // installed but does not start.
    static Result<PostgresInstance*> get(std::string& missing);

    ~PostgresInstance();
    PostgresInstance(const PostgresInstance&) = delete;
    PostgresInstance& operator=(const PostgresInstance&) = delete;

    // A new, empty database.
    Result<DbUrl> freshDatabase();
    // Runs SQL on the database as its owner, outside the server's code.
    Status execAsOwner(const DbUrl& url, const std::string& sql);

private:
    PostgresInstance() = default;
    // False when PostgreSQL is not installed.
    Result<bool> start(std::string& missing);

    std::filesystem::path dir_;  // socket, log and data folder
    pid_t pid_ = -1;
    int databases_ = 0;
};

}  // namespace orlo::server::test
