// <wincrypt.h> must come before the OpenSSL headers, which undefine its
// clashing macros (X509_NAME and others).
#include <windows.h>
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "base/format.hpp"
#include "base/utf.hpp"
#include "net/tls_roots.hpp"

namespace orlo::net {

namespace {

struct StoreCloser {
    void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
using StoreHandle = std::unique_ptr<void, StoreCloser>;

struct CertFree {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};

std::vector<unsigned char> der(X509* cert) {
    int len = i2d_X509(cert, nullptr);
    if (len <= 0) return {};
    std::vector<unsigned char> out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

}  // namespace

Status addSystemRoots(ssl_ctx_st* ctx) {
    StoreHandle system(CertOpenSystemStoreW(0, L"ROOT"));
    if (!system) return fail(errorf("CertOpenSystemStoreW: Fehler %d", static_cast<unsigned>(GetLastError())));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    const CERT_CONTEXT* cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(static_cast<HCERTSTORE>(system.get()), cert)) != nullptr) {
        const unsigned char* p = cert->pbCertEncoded;
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->cbCertEncoded));
        if (x == nullptr) continue;  // a certificate OpenSSL cannot read is simply not trusted by it
        X509_STORE_add_cert(store, x);  // duplicates fail harmlessly
        X509_free(x);
    }
    return {};
}

bool systemTrustsChain(x509_store_ctx_st* storeCtx, const std::string& host) {
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    if (leaf == nullptr) return false;
    auto leafDer = der(leaf);
    if (leafDer.empty()) return false;

    // The intermediates the server sent, so that Windows can build the chain.
    StoreHandle extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!extra) return false;
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(storeCtx)) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            auto bytes = der(sk_X509_value(sent, i));
            if (bytes.empty()) continue;
            CertAddEncodedCertificateToStore(static_cast<HCERTSTORE>(extra.get()), X509_ASN_ENCODING, bytes.data(),
                                             static_cast<DWORD>(bytes.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
        }
    }
    std::unique_ptr<const CERT_CONTEXT, CertFree> cert(
        CertCreateCertificateContext(X509_ASN_ENCODING, leafDer.data(), static_cast<DWORD>(leafDer.size())));
    if (!cert) return false;

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* rawChain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, extra.get(), &chainPara, 0, nullptr, &rawChain)) {
        return false;
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);

    auto wideHost = toUtf16(host);
    if (!wideHost) return false;
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = wide(*wideHost);
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) return false;
    return status.dwError == 0;
}

}  // namespace orlo::net
