// The system's trusted root certificates for OpenSSL. Windows keeps them in
// its certificate store, which OpenSSL cannot read by itself.
#pragma once

#include <string>

#include "base/error.hpp"

struct ssl_ctx_st;
struct x509_store_ctx_st;

namespace orlo::net {

// Adds the system's trusted roots to the context's certificate store.
Status addSystemRoots(ssl_ctx_st* ctx);

// Asks the system itself whether it trusts the chain being verified in
// `store` for the TLS server `host`. Windows fills its root store lazily, so
// a root that OpenSSL did not find may still be trusted there. Always false
// where OpenSSL already sees every trusted root.
bool systemTrustsChain(x509_store_ctx_st* store, const std::string& host);

}  // namespace orlo::net
