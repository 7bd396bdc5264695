// TLS for the client connections of this folder (WebSocket and HTTP): the
// system's trusted roots, the server's name or address checked, and the
// system asked last where OpenSSL lacks an issuer. Includes Asio: for the
// connection code in src/net only.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.hpp"
#include "base/format.hpp"

struct ssl_st;

namespace orlo::net::detail {

// A client context for TLS 1.2 and later that trusts the system's roots and
// the certificates in `extraCaFile` (empty: none).
Status prepareClientTls(boost::asio::ssl::context& tls, const std::string& extraCaFile);

// Sets the name (SNI) and the expected name or IP address on `ssl`.
void expectServer(ssl_st* ssl, const std::string& host, bool ipLiteral);

// The chain check of a connection to `host`: OpenSSL's verdict, or the
// system's when OpenSSL did not find the issuer (Windows fills its root
// store only on demand).
class ServerChainCheck {
public:
    explicit ServerChainCheck(std::string host) : host_(std::move(host)) {}
    bool operator()(bool preverified, boost::asio::ssl::verify_context& vc);

private:
    std::string host_;
    std::shared_ptr<bool> systemVerified_ = std::make_shared<bool>(false);
};

// Everything above for one TLS stream (Asio's or Beast's).
template <class TlsStream>
Status secureStream(TlsStream& stream, const std::string& host, bool ipLiteral) {
    expectServer(stream.native_handle(), host, ipLiteral);
    boost::system::error_code ec;
    stream.set_verify_mode(boost::asio::ssl::verify_peer, ec);
    if (!ec) stream.set_verify_callback(ServerChainCheck(host), ec);
    if (ec) return fail(errorf("TLS: %s", ec.message()));
    return {};
}

// The error of a failed TLS handshake on `ssl`: the certificate's rejection
// when that was the cause.
Error tlsHandshakeError(ssl_st* ssl, const boost::system::error_code& ec);

}  // namespace orlo::net::detail
