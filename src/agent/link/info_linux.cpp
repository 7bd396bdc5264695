#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "agent/link/info.hpp"
#include "agent/link/private_files.hpp"

namespace orlo {

namespace {

std::string userName(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (result == nullptr || result->pw_name == nullptr) return {};
    return result->pw_name;
}

}  // namespace

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return withoutDomain(name);
}

std::string SessionUser() {
    uid_t uid = ::geteuid();
    // Kernels without audit support have no login uid; the process's own
    // user is the best answer there.
    if (auto text = readWholeFile("/proc/self/loginuid")) {
        auto loginUid = parseLoginUid(*text);
        if (!loginUid) return std::string(NoUserLoggedOn);
        uid = *loginUid;
    }
    std::string name = userName(uid);
    if (name.empty()) return std::string(NoUserLoggedOn);
    return name;
}

std::string osVersion() {
    auto osRelease = readWholeFile("/etc/os-release");
    if (!osRelease) osRelease = readWholeFile("/usr/lib/os-release");
    utsname uts{};
    const std::string release = ::uname(&uts) == 0 ? uts.release : "";
    return describeLinux(osRelease.value_or(""), release);
}

}  // namespace orlo
