// The PostgreSQL address of --db. It may hold a password: the text itself is
// handed to libpq only; log lines and errors name host, port and database.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::server {

inline constexpr std::size_t maxDbUrlLength = 4096;

struct DbUrl {
    std::string text;   // as given, password included
    std::string where;  // "host:port/database" for log lines
};

// A postgres:// or postgresql:// address that libpq accepts
// (postgres://USER:PASSWORD@HOST:PORT/DATABASE?PARAMETER=VALUE…). The error
// never repeats a password.
Result<DbUrl> parseDbUrl(std::string_view text);

// `message` with each password found in `url` (user information or a
// password= parameter) replaced by "***".
std::string withoutPassword(std::string message, std::string_view url);

}  // namespace orlo::server
