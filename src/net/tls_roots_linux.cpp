#include "net/tls_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/format.hpp"

namespace orlo::net {

Status addSystemRoots(ssl_ctx_st* ctx) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return fail(errorf("Stammzertifikate des Systems: %s", std::string(text)));
    }
    return {};
}

bool systemTrustsChain(x509_store_ctx_st*, const std::string&) { return false; }

}  // namespace orlo::net
