#include "agent/service/release_key.hpp"

namespace orlo {

std::optional<Result<net::ReleaseKey>> builtInReleaseKey() {
#ifdef ORLO_RELEASE_PUBLIC_KEY
    return net::parseReleaseKey(ORLO_RELEASE_PUBLIC_KEY);
#else
    return std::nullopt;
#endif
}

}  // namespace orlo
