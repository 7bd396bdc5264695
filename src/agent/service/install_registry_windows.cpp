// The installation's registry values: the policy that lets services send
// Ctrl+Alt+Del and the entry in the list of installed programs. Both are
// best effort: a failure is logged and the installation goes on.
#include <optional>

#include "agent/service/install.hpp"
#include "agent/service/install_plan.hpp"
#include "agent/service/install_system_windows.hpp"
#include "base/build_version.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"

namespace orlo {

namespace {

std::optional<DWORD> readDword(HKEY key, const std::u16string& name) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

LSTATUS writeDword(HKEY key, const std::u16string& name, DWORD value) {
    return RegSetValueExW(key, wide(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS writeText(HKEY key, const std::u16string& name, const std::string& text) {
    const std::u16string value = wideText(text);
    return RegSetValueExW(key, wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

Result<RegKey> openOrCreate(std::string_view path, REGSAM access) {
    HKEY key = nullptr;
    const std::u16string p = wideText(path);
    const LSTATUS code = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(p), 0, nullptr, 0, access, nullptr, &key, nullptr);
    if (code != ERROR_SUCCESS) return fail(winError("RegCreateKeyExW", static_cast<unsigned long>(code)));
    return RegKey(key);
}

// Services may send Ctrl+Alt+Del (SoftwareSASGeneration), which the relay
// of the session helper's requests needs.
}  // namespace

void allowServicesToSendSas() {
    auto key = openOrCreate(PolicyKey, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key) {
        logf("%s: %v", SasPolicyValue, key.error());
        return;
    }
    const std::u16string name = wideText(SasPolicyValue);
    if (!sasPolicyNeedsSetting(readDword(key->get(), name))) return;
    if (const LSTATUS code = writeDword(key->get(), name, 1); code != ERROR_SUCCESS) {
        logf("%s: %v", SasPolicyValue, winError("RegSetValueExW", static_cast<unsigned long>(code)));
    }
}

void writeUninstallEntry(const std::string& exe) {
    auto key = openOrCreate(UninstallKey, KEY_SET_VALUE);
    if (!key) {
        logf("Deinstallationseintrag: %v", key.error());
        return;
    }
    for (const RegistryValue& value : uninstallEntry(exe, utf8Path(InstallDir()), BuildVersion)) {
        const std::u16string name = wideText(value.name);
        const LSTATUS code = std::holds_alternative<std::string>(value.data)
                                 ? writeText(key->get(), name, std::get<std::string>(value.data))
                                 : writeDword(key->get(), name, std::get<std::uint32_t>(value.data));
        if (code != ERROR_SUCCESS) {
            logf("Deinstallationseintrag %s: %v", value.name,
                 winError("RegSetValueExW", static_cast<unsigned long>(code)));
        }
    }
}

}  // namespace orlo
