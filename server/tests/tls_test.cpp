// The server's own TLS: protocol and suites, HSTS, and a renewed certificate
// taken without dropping open connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "server_rig.hpp"
#include "support/test_ca.hpp"

namespace orlo::server {
namespace {

// A raw TLS client that trusts anything: what matters here is what the
// server offers.
class TlsClient {
public:
    TlsClient(std::uint16_t port, int maxVersion = 0, const char* ciphers = nullptr) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (maxVersion) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
        if (ciphers) SSL_CTX_set_cipher_list(ctx_, ciphers);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        SSL_set_tlsext_host_name(ssl_, "localhost");
        ok_ = SSL_connect(ssl_) == 1;
    }
    ~TlsClient() {
        if (ssl_) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(ctx_);
    }

    bool ok() const { return ok_; }
    int version() const { return SSL_version(ssl_); }
    bool aead() const { return SSL_CIPHER_is_aead(SSL_get_current_cipher(ssl_)) == 1; }
    // The serial number of the server's certificate, as text.
    std::string serial() const {
        X509* cert = SSL_get1_peer_certificate(ssl_);
        if (!cert) return {};
        BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(cert), nullptr);
        char* hex = BN_bn2hex(bn);
        std::string out(hex);
        OPENSSL_free(hex);
        BN_free(bn);
        X509_free(cert);
        return out;
    }
    // One keep-alive request; gives the response head.
    std::string get(const std::string& target) {
        const std::string req = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
        if (SSL_write(ssl_, req.data(), static_cast<int>(req.size())) <= 0) return {};
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        return head;
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool ok_ = false;
};

// A server speaking TLS with the certificate and key in these files.
test::ServerRig tlsRig(const orlo::test::TempFile& cert, const orlo::test::TempFile& key) {
    return test::ServerRig([&](ServerConfig& c) {
        c.tlsCert = cert.path();
        c.tlsKey = key.path();
    });
}

TEST(Tls, OnlyModernAeadSuitesAndEveryResponseAsksForHttps) {
    orlo::test::TestCa ca;
    const auto cert = ca.issue({"localhost"});
    orlo::test::TempFile certFile(cert.certPem), keyFile(cert.keyPem);
    auto rig = tlsRig(certFile, keyFile);
    TlsClient modern(rig.port);
    ASSERT_TRUE(modern.ok());
    EXPECT_GE(modern.version(), TLS1_2_VERSION);
    EXPECT_TRUE(modern.aead());
    for (const char* target : {"/", "/api/me", "/download/"}) {
        EXPECT_NE(modern.get(target).find("Strict-Transport-Security: max-age=31536000"), std::string::npos) << target;
    }
    TlsClient tls12(rig.port, TLS1_2_VERSION);
    ASSERT_TRUE(tls12.ok());
    EXPECT_TRUE(tls12.aead());
    EXPECT_FALSE(TlsClient(rig.port, TLS1_1_VERSION).ok());
    EXPECT_FALSE(TlsClient(rig.port, TLS1_2_VERSION, "AES128-SHA:AES256-SHA256").ok());  // CBC, no forward secrecy
}

TEST(Tls, ARenewedCertificateServesNewConnectionsAndOpenOnesGoOn) {
    orlo::test::TestCa ca;
    const auto first = ca.issue({"localhost"});
    const auto second = ca.issue({"localhost"});
    orlo::test::TempFile certFile(first.certPem), keyFile(first.keyPem);
    auto rig = tlsRig(certFile, keyFile);
    TlsClient before(rig.port);
    ASSERT_TRUE(before.ok());
    const std::string firstSerial = before.serial();

    // A half-written renewal (certificate without its key) is refused and
    // changes nothing.
    std::ofstream(certFile.path(), std::ios::trunc) << second.certPem;
    EXPECT_FALSE(rig.server->reloadTls());
    EXPECT_EQ(TlsClient(rig.port).serial(), firstSerial);

    std::ofstream(keyFile.path(), std::ios::trunc) << second.keyPem;
    ASSERT_TRUE(rig.server->reloadTls());
    TlsClient after(rig.port);
    ASSERT_TRUE(after.ok());
    EXPECT_NE(after.serial(), firstSerial);
    EXPECT_NE(before.get("/api/me").find("401"), std::string::npos);  // the open connection goes on
}

}  // namespace
}  // namespace orlo::server
