// Technician accounts: a name and an argon2id password hash each. The
// command line changes them while the server runs; `generation` grows with
// every change that must end the technician's logins, so the server sees it
// in the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "store/passwords.hpp"
#include "store/storage.hpp"

namespace orlo::server {

// Names are shown to customers ("Anna möchte sich verbinden …"): 1 to 64
// bytes of UTF-8 without control characters and without blanks at either end.
bool validTechName(std::string_view name);

struct Account {
    std::string name;
    std::int64_t created = 0;
    bool disabled = false;
    std::int64_t generation = 0;
};

// What a login checks: the hash, and the generation its session keeps.
struct Credentials {
    std::string passwordHash;
    std::int64_t generation = 0;
};

// The argon2id hash of a new password; fails for one shorter than
// minPasswordLength. Made before a transaction begins, so that the
// transaction holds no lock while the hash takes its time.
Result<std::string> newPasswordHash(std::string_view password, PasswordCost cost);

class Accounts {
public:
    Accounts(Db& db, Clock& clock) : db_(db), clock_(clock) {}

    // Fails for an invalid or taken name or a password shorter than
    // minPasswordLength.
    Status add(std::string_view name, std::string_view password, PasswordCost cost);
    // With the hash of newPasswordHash.
    Status addHashed(std::string_view name, std::string_view passwordHash);
    // The stored hash, none for an unknown or disabled name.
    Result<std::optional<Credentials>> credentials(std::string_view name);
    Result<std::optional<Account>> find(std::string_view name);
    Result<std::vector<Account>> list();
    Result<std::int64_t> count();
    // Each fails for an unknown name; each ends the technician's logins.
    Status remove(std::string_view name);
    Status setPassword(std::string_view name, std::string_view password, PasswordCost cost);
    // With the hash of newPasswordHash.
    Status setPasswordHash(std::string_view name, std::string_view passwordHash);
    Status setDisabled(std::string_view name, bool disabled);

private:
    // Runs a statement that must change the row of `name`.
    Status changedOne(Stmt& stmt, std::string_view name);

    Db& db_;
    Clock& clock_;
};

}  // namespace orlo::server
