#include "agent/service/update_check.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include <openssl/evp.h>

#include "agent/files/file_io.hpp"
#include "agent/service/release_key.hpp"
#include "base/exe_path.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "protocol/version_record.hpp"

namespace orlo {

namespace {

// A SHA-256 computed piece by piece.
class sha256Stream {
public:
    sha256Stream() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    void add(std::span<const char> piece) {
        ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) == 1;
    }
    // 64 lower-case hex digits; empty when the computation failed.
    std::string hex() {
        std::array<unsigned char, 32> digest{};
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size()) return {};
        return hexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    }

private:
    struct ctxFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, ctxFree> ctx_;
    bool ok_ = false;
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

// A text from the server as it may appear in the log: quoted and escaped
// when it holds anything that could break or forge a line.
std::string logSafe(std::string_view text) {
    std::string quoted = quote(text);
    return quoted.size() == text.size() + 2 ? std::string(text) : quoted;
}

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

// The digest of the file at `path`; empty when it cannot be read.
std::string fileSha256(const std::filesystem::path& path) {
    auto file = LocalFile::openRead(path);
    if (!file) return {};
    sha256Stream hash;
    std::array<std::uint8_t, 64 * 1024> buffer;
    for (;;) {
        auto n = file->read(buffer);
        if (!n) return {};
        if (*n == 0) return hash.hex();
        hash.add(std::span<const char>(reinterpret_cast<const char*>(buffer.data()), *n));
    }
}

std::string trimTrailingSlashes(std::string address) {
    while (address.ends_with('/')) address.pop_back();
    return address;
}

// The version record at `base`; none when the request or the record fails.
std::optional<VersionRecord> fetchVersionRecord(const updateSetup& setup, const std::string& base) {
    net::HttpGetOptions options = setup.http;
    options.maxBodyBytes = MaxVersionRecordBytes;
    std::string body;
    // The status of this response does not matter: the record decides.
    const Status got = net::httpGet(setup.ctx, base + "/agent/version", options,
                                    {.status = [](unsigned) { return Status{}; },
                                     .body = [&body](std::span<const char> piece) {
                                         body.append(piece.data(), piece.size());
                                         return Status{};
                                     }});
    if (!got) return std::nullopt;
    auto record = parseVersionRecord(body);
    if (!record) return std::nullopt;
    return std::move(*record);
}

// How a download ended.
enum class downloadEnd { requestFailed, notOk, noFile, broken, complete };

// GETs the executable into `target` while hashing it; `digest` gets the
// digest of a complete download.
downloadEnd download(const updateSetup& setup, const std::string& url, const std::filesystem::path& target,
                     std::string& digest) {
    bool answered = false;
    bool notOk = false;
    std::optional<LocalFile> file;
    sha256Stream hash;
    const Status got = net::httpGet(
        setup.ctx, url, setup.http,
        {.status =
             [&](unsigned status) -> Status {
                 answered = true;
                 if (status != 200) {
                     notOk = true;
                     return fail(Error("Status ist nicht 200"));
                 }
                 auto created = LocalFile::create(target);
                 if (!created) return fail(created.error());
                 file = std::move(*created);
                 return {};
             },
         .body = [&](std::span<const char> piece) -> Status {
             hash.add(piece);
             return file->write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(piece.data()),
                                                              piece.size()));
         }});
    if (!answered) {
        logf("Update-Download: %s", logSafe(got ? std::string("keine Antwort") : got.error().message()));
        return downloadEnd::requestFailed;
    }
    if (notOk) return downloadEnd::notOk;
    if (!file) return downloadEnd::noFile;
    // On the disk before it replaces the executable: a power cut after
    // the swap must not leave a half-written program behind.
    const Status flushed = got ? file->flush() : got;
    file->close();
    if (!flushed) return downloadEnd::broken;
    digest = hash.hex();
    return downloadEnd::complete;
}

// Moves E aside and the download into its place; on failure E stays (or is
// put back).
bool swapIn(const updateSetup& setup, const std::filesystem::path& fresh) {
    const std::filesystem::path& exe = setup.exe;
    const std::filesystem::path old = withSuffix(exe, ".old");
    (void)removeEntry(old);
    if (!setup.rename(exe, old)) {
        (void)removeEntry(fresh);
        return false;
    }
    if (setup.rename(fresh, exe)) return true;
    if (auto restored = setup.rename(old, exe); !restored) {
        // Without this line nothing would tell why the service cannot start
        // any more.
        logf("Update: bisheriges Programm nicht wiederhergestellt: %v", restored.error());
    }
    return false;
}

}  // namespace

bool checkUpdate(const updateSetup& setup) {
    if (setup.runningVersion == "dev") return false;
    const LoadedConfig loaded = setup.loadConfig();
    if (loaded.error || !loaded.config) return false;
    const std::string base = trimTrailingSlashes(loaded.config->Server);

    const std::optional<VersionRecord> record = fetchVersionRecord(setup, base);
    if (!record || record->version.empty() || record->version == setup.runningVersion) return false;
    if (record->sha256.size() != 64) return false;
    // The running file is already that build (a version text that differs
    // only in form would otherwise update, and restart, forever).
    if (equalIgnoringCase(fileSha256(setup.exe), record->sha256)) return false;
    if (setup.releaseKey) {
        const Result<net::ReleaseKey>& key = *setup.releaseKey;
        if (const Status signature = key ? net::verifyRelease(*key, record->version, record->sha256, record->signature)
                                         : Status(fail(key.error()));
            !signature) {
            logf("Update abgelehnt: Version %s ist nicht vom Hersteller signiert (%v)", logSafe(record->version),
                 signature.error());
            return false;
        }
    }

    if (setup.restartsAfterUpdate && !setup.restartsAfterUpdate()) {
        logf("Update auf %s übergangen: der Dienst wird nach dem Beenden nicht neu gestartet",
             logSafe(record->version));
        return false;
    }

    logf("Update verfügbar: %s -> %s", setup.runningVersion, logSafe(record->version));
    const std::filesystem::path fresh = withSuffix(setup.exe, ".new");
    std::string digest;
    switch (download(setup, base + "/agent/OrloSupport.exe", fresh, digest)) {
        case downloadEnd::requestFailed:
        case downloadEnd::notOk:
        case downloadEnd::noFile: return false;
        case downloadEnd::broken:
        case downloadEnd::complete: break;
    }
    if (digest.empty() || !equalIgnoringCase(digest, record->sha256)) {
        logf("Update verworfen (Download fehlerhaft oder Prüfsumme falsch)");
        (void)removeEntry(fresh);
        return false;
    }
    return swapIn(setup, fresh);
}

updateSetup serviceUpdateSetup(std::filesystem::path exe, const ServiceOptions& options) {
    updateSetup setup;
    setup.runningVersion = options.version;
    setup.exe = std::move(exe);
    setup.releaseKey = builtInReleaseKey();
    setup.restartsAfterUpdate = options.restartsAfterUpdate;
    return setup;
}

bool checkUpdate(const Context& ctx, const ServiceOptions& options) {
    auto exe = exePath();
    if (!exe) return false;
    updateSetup setup = serviceUpdateSetup(pathFromUtf8(*exe), options);
    setup.ctx = ctx;
    return checkUpdate(setup);
}

}  // namespace orlo
