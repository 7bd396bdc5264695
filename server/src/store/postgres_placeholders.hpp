// The stores write parameters as SQLite does (`?`, `?N`); PostgreSQL numbers
// them `$N`. This is the one place that translates.
#pragma once

#include <string>
#include <string_view>

namespace orlo::server {

// `?N` becomes `$N`; a bare `?` takes one more than the highest number so far
// (SQLite's rule). Quoted texts, quoted names and comments stay as they are.
std::string postgresPlaceholders(std::string_view sql);

}  // namespace orlo::server
