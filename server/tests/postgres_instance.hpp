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
#include "db_url.hpp"

namespace orlo::server::test {

class PostgresInstance {
public:
    // This process's instance, started on first use. Null when PostgreSQL is
    // not installed or does not start; `why` says which.
    static PostgresInstance* get(std::string& why);

    ~PostgresInstance();
    PostgresInstance(const PostgresInstance&) = delete;
    PostgresInstance& operator=(const PostgresInstance&) = delete;

    // A new, empty database.
    Result<DbUrl> freshDatabase();
    // Runs SQL on the database as its owner, outside the server's code.
    Status execAsOwner(const DbUrl& url, const std::string& sql);

private:
    PostgresInstance() = default;
    Status start();

    std::filesystem::path dir_;  // socket, log and data folder
    pid_t pid_ = -1;
    int databases_ = 0;
};

}  // namespace orlo::server::test
