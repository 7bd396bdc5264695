#include "enrolment.hpp"

namespace orlo::server {

Result<DeviceCredentials> enrollDevice(Db& db, TokenStore& tokens, DeviceStore& devices, std::string_view token,
                                       const DeviceInfo& info) {
    Transaction tx(db);
    if (!tx.begun()) return fail(tx.begun().error());
    auto tokenId = tokens.consume(token);
    if (!tokenId) return fail(tokenId.error());
    auto made = devices.create(info, *tokenId);
    if (!made) return made;
    if (auto st = tx.commit(); !st) return fail(st.error());
    return made;
}

}  // namespace orlo::server
