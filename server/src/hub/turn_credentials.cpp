#include "hub/turn_credentials.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace orlo::server {

ICEServer turnCredentials(const std::vector<std::string>& urls, std::string_view secret, std::string_view name,
                          std::int64_t expiresUnix) {
    ICEServer out;
    out.URLs = urls;
    out.Username = std::to_string(expiresUnix) + ":" + std::string(name);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(out.Username.data()), out.Username.size(), mac, &macLength);
    std::string base64(4 * ((macLength + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), mac, static_cast<int>(macLength));
    base64.resize(static_cast<std::size_t>(written));
    out.Credential = std::move(base64);
    return out;
}

}  // namespace orlo::server
