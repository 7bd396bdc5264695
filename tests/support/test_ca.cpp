#include "test_ca.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orlo::test {

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "test CA: %s failed\n", what);
        std::abort();
    }
}

std::shared_ptr<EVP_PKEY> newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    require(key != nullptr, "EVP_EC_gen");
    return {key, EVP_PKEY_free};
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::shared_ptr<X509> newCert(EVP_PKEY* key, const std::string& cn) {
    static std::atomic<long> serial{1};
    X509* cert = X509_new();
    require(cert != nullptr, "X509_new");
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    return {cert, X509_free};
}

std::string pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}

std::string pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
}


}  // namespace

struct TestCa::Keys {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
};

TestCa::TestCa(const std::string& commonName) : keys_(std::make_unique<Keys>()) {
    keys_->key = newKey();
    keys_->cert = newCert(keys_->key.get(), commonName);
    X509* cert = keys_->cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert, cert, NID_subject_key_identifier, "hash");
    require(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "X509_sign");
    certPem_ = pem(cert);
}

TestCa::~TestCa() = default;

CertifiedKey TestCa::issue(const std::vector<std::string>& names) const {
    auto key = newKey();
    auto cert = newCert(key.get(), names.empty() ? "localhost" : names.front());
    X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
    std::string san;
    for (const auto& n : names) {
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(n.c_str());
        if (!san.empty()) san += ",";
        san += (ip != nullptr ? "IP:" : "DNS:") + n;
        ASN1_OCTET_STRING_free(ip);
    }
    addExtension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
    if (!san.empty()) addExtension(cert.get(), keys_->cert.get(), NID_subject_alt_name, san.c_str());
    require(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "X509_sign");
    return {pem(cert.get()), pem(key.get())};
}

TempFile::TempFile(const std::string& content, const std::string& suffix) {
    static std::atomic<unsigned> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::temp_directory_path() /
             ("orlo-test-" + std::to_string(stamp) + "-" + std::to_string(counter++) + suffix))
                .string();
    std::ofstream(path_, std::ios::binary) << content;
}

TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace orlo::test
