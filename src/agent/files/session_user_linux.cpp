#include "agent/files/session_user.hpp"

namespace orlo {

// Linux processes act for the user who started them.
sessionUserScope::sessionUserScope() = default;
sessionUserScope::~sessionUserScope() = default;

}  // namespace orlo
