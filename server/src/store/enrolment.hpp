// Enrolment: one use of an installation token becomes a new device with its
// audit entry, all in one transaction, so a failed insert gives the use back.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "protocol/msg.hpp"
#include "store/audit.hpp"
#include "store/devices.hpp"
#include "store/storage.hpp"
#include "store/tokens.hpp"

namespace orlo::server {

// ErrTokenRefused when the token cannot enrol. `address`: the enrolling
// client's, for the audit entry.
Result<DeviceCredentials> enrollDevice(Db& db, TokenStore& tokens, DeviceStore& devices, AuditLog& audit,
                                       std::string_view token, const DeviceInfo& info, std::string_view address = {});

}  // namespace orlo::server
