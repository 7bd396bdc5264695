#include "hub/signed_in.hpp"

#include "base/format.hpp"

namespace orlo::server {

Result<std::optional<std::string>> signedInTechnician(Services& s, std::string_view token) {
    auto login = s.auth.find(token);
    if (!login) return std::optional<std::string>();
    auto account = s.accounts.find(login->tech);
    if (!account) return fail(format("Anmeldung von %q prüfen: %v", login->tech, account.error()));
    if (!*account || (*account)->disabled || (*account)->generation != login->generation) {
        // Should that fail, the next check ends it again.
        (void)s.auth.remove(token);
        return std::optional<std::string>();
    }
    return std::optional<std::string>(login->tech);
}

}  // namespace orlo::server
