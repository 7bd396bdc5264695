#include "hub/signed_in.hpp"

#include "base/log.hpp"

namespace orlo::server {

std::optional<std::string> signedInTechnician(Services& s, std::string_view token) {
    auto login = s.auth.find(token);
    if (!login) return std::nullopt;
    auto account = s.accounts.find(login->tech);
    if (!account) {
        // Refused for now, but kept: the database may be busy for a moment.
        logf("Anmeldung von %q prüfen: %v", login->tech, account.error());
        return std::nullopt;
    }
    if (!*account || (*account)->disabled || (*account)->generation != login->generation) {
        s.auth.remove(token);
        return std::nullopt;
    }
    return login->tech;
}

}  // namespace orlo::server
