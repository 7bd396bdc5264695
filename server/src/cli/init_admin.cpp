#include "cli/init_admin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.hpp"
#include "base/log.hpp"
#include "util/secure_random.hpp"

namespace orlo::server {
namespace {

Status writePrivateFile(const std::filesystem::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(format("%s anlegen: %s", file.string(), std::strerror(errno)));
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    ::close(fd);
    if (!ok) return fail(format("%s schreiben: %s", file.string(), std::strerror(err)));
    return {};
}

}  // namespace

Status initAdmin(Services& s, const std::string& name, bool terminal) {
    auto count = s.accounts.count();
    if (!count) return fail(count.error());
    if (*count > 0) {
        logf("--init-admin %s übergangen: es gibt schon Techniker", name);
        return {};
    }
    const std::string password = randomBase32(20);
    const auto file = s.config.dataDir / initAdminPasswordFile;
    if (!terminal) {
        if (auto st = writePrivateFile(file, password + "\n"); !st) return st;
    }
    auto hash = newPasswordHash(password, s.config.passwordCost);
    if (!hash) return fail(hash.error());
    auto added = inTransaction(s.db, [&] {
        auto st = s.accounts.addHashed(name, *hash);
        if (!st) return st;
        return s.audit.event(auditkind::UserAdd, "", "Techniker " + name, "--init-admin");
    });
    if (!added) {
        // Nodes started together with the same --init-admin: another one
        // made the technician a moment ago, and its password counts.
        auto other = s.accounts.find(name);
        if (other && *other) {
            if (!terminal) std::filesystem::remove(file);
            logf("--init-admin %s übergangen: ein anderer Knoten hat den Techniker eben angelegt", name);
            return {};
        }
        return added;
    }
    // Never logged.
    if (terminal) {
        std::printf("Techniker %s angelegt. Einmal-Passwort (wird nur jetzt angezeigt): %s\n", name.c_str(),
                    password.c_str());
    } else {
        std::printf("Techniker %s angelegt. Einmal-Passwort in %s (nur für diesen Benutzer lesbar; nach dem "
                    "Anmelden löschen)\n",
                    name.c_str(), file.c_str());
    }
    std::fflush(stdout);
    return {};
}

}  // namespace orlo::server
