#include "net/tls_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/format.hpp"
#include "net/tls_roots.hpp"

namespace orlo::net::detail {

namespace {

// Verification errors where the issuer was not in OpenSSL's store.
bool issuerMissing(int err) {
    return err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
           err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
           err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

}  // namespace

Status prepareClientTls(boost::asio::ssl::context& tls, const std::string& extraCaFile) {
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    if (auto st = addSystemRoots(tls.native_handle()); !st) return fail(wrap("TLS", st.error()));
    if (!extraCaFile.empty()) {
        boost::system::error_code ec;
        tls.load_verify_file(extraCaFile, ec);
        if (ec) return fail(errorf("TLS: Zertifikatsdatei %q: %s", extraCaFile, ec.message()));
    }
    return {};
}

void expectServer(ssl_st* ssl, const std::string& host, bool ipLiteral) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (ipLiteral) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
}

bool ServerChainCheck::operator()(bool preverified, boost::asio::ssl::verify_context& vc) {
    if (preverified || *systemVerified_) return true;
    X509_STORE_CTX* store = vc.native_handle();
    if (issuerMissing(X509_STORE_CTX_get_error(store)) && systemTrustsChain(store, host_)) {
        *systemVerified_ = true;
        return true;
    }
    return false;
}

Error tlsHandshakeError(ssl_st* ssl, const boost::system::error_code& ec) {
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        return errorf("TLS-Handshake: Serverzertifikat abgelehnt: %s", X509_verify_cert_error_string(verify));
    }
    return errorf("TLS-Handshake: %s", ec.message());
}

}  // namespace orlo::net::detail
