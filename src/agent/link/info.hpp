// How the agent describes the computer to the technician's console: host
// name, the user of the agent's session, the operating system and the agent's
// version. Gathered once per run; nothing in it fails, unreadable parts become
// placeholder texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/msg.hpp"

namespace orlo {

// Host name, SessionUser(), osVersion() and BuildVersion, in this order.
DeviceInfo CollectInfo();

// The computer's host name without its domain; empty if it cannot be read.
std::string hostName();

// Shown when no user is logged on to the agent's session.
inline constexpr std::string_view NoUserLoggedOn = "(niemand angemeldet)";

// The user of the session the agent runs in: "DOMAIN\user", or the bare user
// name for a local account, or NoUserLoggedOn.
//
// On Linux the session's user is the login user of the process (the audit
// login uid, which survives sudo and su) and, where the system keeps none,
// the process's effective user. System services have no login user and
// report NoUserLoggedOn, like the service session on Windows.
std::string SessionUser();

// A descriptive text of the operating system: windowsVersion() on Windows,
// the distribution and kernel on Linux.
std::string osVersion();

#ifdef _WIN32
// "ProductName DisplayVersion (Build CurrentBuild)" from the registry, or
// "Windows" when the version key cannot be opened.
std::string windowsVersion();
#endif

// The values of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion that
// describe the Windows version; unreadable ones are empty.
struct WindowsVersionValues {
    std::string ProductName;
    std::string DisplayVersion;
    std::string CurrentBuild;
};

// The text windowsVersion gives for these values; none means the key could
// not be opened. Windows 11 still calls itself "Windows 10" in ProductName,
// so builds from 22000 on are renamed.
std::string describeWindows(const std::optional<WindowsVersionValues>& values);

// "PRETTY_NAME (Linux kernel-release)" from the content of /etc/os-release
// and the kernel release of uname. Falls back to NAME and then to "Linux"
// when the file lacks PRETTY_NAME, as os-release prescribes.
std::string describeLinux(std::string_view osRelease, std::string_view kernelRelease);

// The host part of a DNS name: everything before the first dot.
std::string withoutDomain(std::string_view name);

// The uid in the content of /proc/self/loginuid; none when the process has
// no login user (the kernel writes 4294967295 then) or the text is no uid.
std::optional<std::uint32_t> parseLoginUid(std::string_view text);

}  // namespace orlo
