#include "store/passwords.hpp"

#include <sodium.h>

#include "util/secure_random.hpp"

namespace orlo::server {

PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE, crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimal() {
    return {crypto_pwhash_argon2id_OPSLIMIT_MIN, crypto_pwhash_argon2id_MEMLIMIT_MIN};
}

Result<std::string> hashPassword(std::string_view password, PasswordCost cost) {
    initSodium();
    char out[crypto_pwhash_argon2id_STRBYTES];
    if (crypto_pwhash_argon2id_str(out, password.data(), password.size(), cost.ops, cost.memBytes) != 0) {
        return fail("Passwort-Hash: nicht genug Speicher");
    }
    return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
    initSodium();
    return crypto_pwhash_argon2id_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace orlo::server
