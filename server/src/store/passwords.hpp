// Technician passwords: argon2id hashes in libsodium's string form, which
// carries its own salt and cost, so a hash made with one cost still verifies
// after the default changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo::server {

struct PasswordCost {
    unsigned long long ops;
    std::size_t memBytes;

    // libsodium's interactive limits (64 MiB): the production cost.
    static PasswordCost interactive();
    // The smallest cost libsodium accepts: for tests only, where many hashes
    // are made on a loaded machine.
    static PasswordCost minimal();
};

// The shortest password accepted for a technician.
inline constexpr std::size_t minPasswordLength = 8;

Result<std::string> hashPassword(std::string_view password, PasswordCost cost);
// False also for a malformed hash.
bool verifyPassword(const std::string& hash, std::string_view password);

}  // namespace orlo::server
