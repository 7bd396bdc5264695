// Technician accounts: a name and an argon2id password hash each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "passwords.hpp"
#include "storage.hpp"

namespace orlo::server {

// Names are shown to customers ("Anna möchte sich verbinden …"): 1 to 64
// bytes of UTF-8 without control characters and without blanks at either end.
bool validTechName(std::string_view name);

class Accounts {
public:
    Accounts(Db& db, Clock& clock) : db_(db), clock_(clock) {}

    // Fails for an invalid or taken name or a password shorter than
    // minPasswordLength.
    Status add(std::string_view name, std::string_view password, PasswordCost cost);
    // The stored hash, none for an unknown name.
    Result<std::optional<std::string>> passwordHash(std::string_view name);
    Result<std::int64_t> count();

private:
    Db& db_;
    Clock& clock_;
};

}  // namespace orlo::server
