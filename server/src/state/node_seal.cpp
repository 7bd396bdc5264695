#include "state/node_seal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

#include "base/hex.hpp"

namespace orlo::server {
namespace {

constexpr std::size_t macHexLength = 64;
constexpr std::size_t maxTimeDigits = 15;

std::string macHex(std::string_view secret, std::string_view channel, std::string_view time, std::string_view text) {
    std::string input = "orlo-node-v1\n";
    input += channel;
    input += '\n';
    input += time;
    input += '\n';
    input += text;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
    return hexEncode(std::string_view(reinterpret_cast<const char*>(mac), length));
}

}  // namespace

std::string sealNodeMessage(std::string_view secret, std::string_view channel, std::int64_t nowMs,
                            std::string_view text) {
    const std::string time = std::to_string(nowMs);
    std::string out = time;
    out += '.';
    out += macHex(secret, channel, time, text);
    out += '.';
    out += text;
    return out;
}

Result<std::string_view> openNodeMessage(std::string_view secret, std::string_view channel, std::int64_t nowMs,
                                         std::string_view sealed) {
    const std::size_t dot = sealed.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > maxTimeDigits ||
        sealed.size() < dot + 1 + macHexLength + 1 || sealed[dot + 1 + macHexLength] != '.') {
        return fail("nicht versiegelt");
    }
    const std::string_view time = sealed.substr(0, dot);
    const std::string_view mac = sealed.substr(dot + 1, macHexLength);
    const std::string_view text = sealed.substr(dot + 2 + macHexLength);
    std::int64_t sentMs = 0;
    auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), sentMs);
    if (ec != std::errc() || end != time.data() + time.size()) return fail("nicht versiegelt");
    // In constant time, so that timing tells a forger nothing.
    const std::string want = macHex(secret, channel, time, text);
    if (CRYPTO_memcmp(mac.data(), want.data(), macHexLength) != 0) return fail("Signatur ungültig");
    if (sentMs < nowMs - nodeSealSkewMs || sentMs > nowMs + nodeSealSkewMs) return fail("zu alt oder aus der Zukunft");
    return text;
}

}  // namespace orlo::server
