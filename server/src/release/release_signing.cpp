#include "release/release_signing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sodium.h>

#include "base/base64.hpp"
#include "base/format.hpp"
#include "net/release_signature.hpp"
#include "util/digest.hpp"
#include "util/secure_random.hpp"

namespace orlo::server {
namespace {

// Key files hold nothing else than one line of base64.
constexpr std::size_t maxKeyFileBytes = 1024;

std::string systemError(std::string_view what, const std::filesystem::path& path) {
    return format("%s %s: %s", what, path.string(), std::strerror(errno));
}

// A version as the agent compares it: printable ASCII without blanks, so
// that the version file and the signed text hold it unchanged.
bool validVersion(std::string_view version) {
    if (version.empty() || version.size() > 128) return false;
    for (char c : version) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// Writes `content` to `file` through a new sibling that replaces it.
Status replaceFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out.write(content.data(), static_cast<std::streamsize>(content.size())) || !out.flush()) {
            return fail(systemError("Schreiben", temp));
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) return fail(format("Umbenennen %s: %s", temp.string(), ec.message()));
    return {};
}

Result<std::string> readSecretKey(const std::filesystem::path& keyFile) {
    std::ifstream in(keyFile, std::ios::binary);
    if (!in) return fail(systemError("Schlüsseldatei", keyFile));
    std::string text(maxKeyFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxKeyFileBytes) return fail(format("Schlüsseldatei %s ist zu groß", keyFile.string()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    auto key = base64Decode(text);
    if (!key || key->size() != crypto_sign_SECRETKEYBYTES) {
        sodium_memzero(text.data(), text.size());
        return fail(format("Schlüsseldatei %s enthält keinen Release-Schlüssel", keyFile.string()));
    }
    sodium_memzero(text.data(), text.size());
    return std::move(*key);
}

}  // namespace

Result<std::string> makeReleaseKey(const std::filesystem::path& keyFile) {
    initSodium();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
    crypto_sign_keypair(publicKey.data(), secretKey.data());
    std::string line = base64Encode(std::string_view(reinterpret_cast<const char*>(secretKey.data()), secretKey.size()));
    sodium_memzero(secretKey.data(), secretKey.size());
    line += '\n';

    const int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        sodium_memzero(line.data(), line.size());
        return fail(systemError("Schlüsseldatei anlegen", keyFile));
    }
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == line.size() && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    sodium_memzero(line.data(), line.size());
    if (!complete) {
        std::error_code ignored;
        std::filesystem::remove(keyFile, ignored);
        errno = writeErrno;
        return fail(systemError("Schlüsseldatei schreiben", keyFile));
    }
    return base64Encode(std::string_view(reinterpret_cast<const char*>(publicKey.data()), publicKey.size()));
}

Status signRelease(const std::filesystem::path& keyFile, const std::filesystem::path& exe, std::string_view version) {
    initSodium();
    if (!validVersion(version)) return fail(format("ungültige Version %q", version));
    auto secretKey = readSecretKey(keyFile);
    if (!secretKey) return fail(secretKey.error());
    auto digest = sha256File(exe);
    if (!digest) {
        sodium_memzero(secretKey->data(), secretKey->size());
        return fail(digest.error());
    }
    const std::string text = net::releaseSignedText(version, *digest);
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         reinterpret_cast<const unsigned char*>(secretKey->data()));
    sodium_memzero(secretKey->data(), secretKey->size());

    const std::filesystem::path folder = exe.parent_path().empty() ? "." : exe.parent_path();
    if (auto st = replaceFile(folder / "version", std::string(version) + "\n"); !st) return st;
    return replaceFile(folder / std::string(releaseSignatureName),
                       base64Encode(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())) +
                           "\n");
}

}  // namespace orlo::server
