#include "store/enrolment.hpp"

namespace orlo::server {

Result<DeviceCredentials> enrollDevice(Db& db, TokenStore& tokens, DeviceStore& devices, AuditLog& audit,
                                       std::string_view token, const DeviceInfo& info, std::string_view address) {
    return inTransaction(db, [&]() -> Result<DeviceCredentials> {
        auto tokenId = tokens.consume(token);
        if (!tokenId) return fail(tokenId.error());
        auto made = devices.create(info, *tokenId);
        if (!made) return made;
        const std::string hint = std::string(token.substr(0, 4)) + "…";
        if (auto st =
                audit.event(auditkind::Install, "", "Gerät " + made->id, "Token " + hint, "", info.Hostname, address);
            !st) {
            return fail(st.error());
        }
        return made;
    });
}

}  // namespace orlo::server
