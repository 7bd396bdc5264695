#include "agent/service/update_check.hpp"

namespace orlo {

std::optional<net::ReleaseKey> builtInReleaseKey() {
#ifdef ORLO_RELEASE_PUBLIC_KEY
    // The build checked the key's form; should it still not parse, a key
    // that verifies nothing keeps every update out rather than letting
    // unsigned ones in.
    return net::parseReleaseKey(ORLO_RELEASE_PUBLIC_KEY).value_or(net::ReleaseKey{});
#else
    return std::nullopt;
#endif
}

}  // namespace orlo
