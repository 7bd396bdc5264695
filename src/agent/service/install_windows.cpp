// Install: from the elevation check to the started service; the first
// failure ends it. The data folder's permissions, the policy value, the
// recovery actions and the uninstall entry are best effort: a failure there
// is logged and the installation goes on.
#include <chrono>
#include <optional>
#include <vector>

#include "agent/link/config.hpp"
#include "agent/link/enroll.hpp"
#include "agent/link/info.hpp"
#include "agent/link/run_command.hpp"
#include "agent/service/install.hpp"
#include "agent/service/install_plan.hpp"
#include "agent/service/install_system_windows.hpp"
#include "agent/service/service_body.hpp"
#include "base/exe_path.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "base/system_folder_windows.hpp"
#include "base/utf.hpp"
#include "base/win_error.hpp"
#include "base/win_handle.hpp"

namespace orlo {

namespace {

using namespace std::chrono_literals;

constexpr Duration enrolmentLimit = 30s;

// The same file, by the volume and file index of both, or else by full paths
// without regard to case.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto identity = [](const std::filesystem::path& p) -> std::optional<std::pair<DWORD, ULONGLONG>> {
        WinHandle h(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!h || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
        return std::pair{info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    };
    const auto ia = identity(a), ib = identity(b);
    if (ia && ib) return *ia == *ib;
    std::error_code ec;
    const std::wstring fa = std::filesystem::absolute(a, ec).lexically_normal().wstring();
    const std::wstring fb = std::filesystem::absolute(b, ec).lexically_normal().wstring();
    return CompareStringOrdinal(fa.c_str(), -1, fb.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Only the system account and the administrators may reach the device
// secret and the logs. A failure leaves the folder's earlier permissions.
void protectDataDir() {
    std::vector<std::string> argv = protectDataDirArguments(utf8Path(DataDir()));
    argv.insert(argv.begin(), utf8Path(systemFolder() / L"icacls.exe"));
    auto ran = runCommand(argv);
    if (!ran) {
        logf("icacls: %v %s", ran.error(), "");
    } else if (ran->exitCode != 0) {
        logf("icacls: %v %s", errorf("Exitcode %d", ran->exitCode), ran->output);
    }
}

Status setDescription(SC_HANDLE service, const InstallSeams& seams) {
    std::u16string text = wideText(ServiceDescription);
    SERVICE_DESCRIPTIONW description{wide(text)};
    if (!seams.changeConfig2(service, SERVICE_CONFIG_DESCRIPTION, &description)) {
        return fail(lastWinError("ChangeServiceConfig2W"));
    }
    return {};
}

// The existing service runs the installed executable from now on; settings
// not named here stay as they are.
Status updateService(SC_HANDLE service, const std::string& exe, const InstallSeams& seams) {
    const std::u16string binaryPath = wideText(updatedBinaryPath(exe)), displayName = wideText(ServiceDisplayName);
    if (!ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, wide(binaryPath),
                              nullptr, nullptr, nullptr, nullptr, nullptr, wide(displayName))) {
        return fail(lastWinError("ChangeServiceConfigW"));
    }
    return setDescription(service, seams);
}

Result<ServiceHandle> createService(SC_HANDLE manager, const std::string& exe, const InstallSeams& seams) {
    const std::u16string name = wideText(ServiceName), displayName = wideText(ServiceDisplayName),
                         account = wideText(ServiceAccount);
    const std::u16string binaryPath = wideText(createdBinaryPath(exe));
    ServiceHandle service(CreateServiceW(manager, wide(name), wide(displayName), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                         wide(binaryPath), nullptr, nullptr, nullptr, wide(account), nullptr));
    if (!service) return fail(lastWinError("CreateServiceW"));
    if (auto described = setDescription(service.get(), seams); !described) return fail(described.error());
    return service;
}

// A fresh enrolment with a token, else the stored one, which must be
// readable as a whole: the service's helper cannot work with less.
Status enrolOrKeep(const std::string& server, const std::string& token) {
    const LoadedConfig existing = LoadConfig();
    if (token.empty()) {
        if (!existing.config || existing.error) {
            return fail("Kein Installations-Token angegeben (--token) und keine bestehende Registrierung gefunden.");
        }
        return {};
    }
    const DeviceInfo info = CollectInfo();
    auto enrolled = Enroll(Context::background().withTimeout(enrolmentLimit), server, token, info.Hostname, info.User,
                           info.OS, info.Version);
    if (!enrolled) return fail(errorf("Registrierung beim Server fehlgeschlagen: %w", enrolled.error()));
    if (auto saved = SaveConfig(DeviceConfig{server, enrolled->DeviceID, enrolled->Secret}); !saved) {
        return fail(errorf("Konfiguration speichern: %w", saved.error()));
    }
    return {};
}

// Everything after the earlier service (if any) was stopped: the copy, the
// enrolment, the system settings, the service's configuration and its start.
Status installStopped(SC_HANDLE manager, ServiceHandle service, const InstallSeams& seams, const std::string& server,
                      const std::string& token, const std::filesystem::path& running) {
    const std::filesystem::path dir = InstallDir(), exe = installedExe();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(Error(ec.message()));
    if (!sameFile(running, exe)) {
        if (auto copied = copyFile(running, exe); !copied) {
            return fail(errorf("Kopieren nach %s: %w", utf8Path(dir), copied.error()));
        }
    }
    if (auto enrolled = enrolOrKeep(server, token); !enrolled) return enrolled;
    protectDataDir();
    allowServicesToSendSas();

    const std::string exeText = utf8Path(exe);
    if (service) {
        if (auto updated = updateService(service.get(), exeText, seams); !updated) {
            return fail(errorf("Dienst aktualisieren: %w", updated.error()));
        }
    } else {
        auto created = createService(manager, exeText, seams);
        if (!created) return fail(errorf("Dienst anlegen: %w", created.error()));
        service = std::move(*created);
    }
    if (auto recovery = setRecovery(service.get(), seams); !recovery) logf("Wiederherstellung: %v", recovery.error());
    writeUninstallEntry(exeText);
    if (!StartServiceW(service.get(), 0, nullptr))
        return fail(errorf("Dienst starten: %w", lastWinError("StartServiceW")));
    return {};
}

}  // namespace

Status setRecovery(SC_HANDLE service, const InstallSeams& seams) {
    SC_ACTION actions[std::size(RecoveryDelaysMs)];
    for (std::size_t i = 0; i < std::size(actions); ++i) actions[i] = SC_ACTION{SC_ACTION_RESTART, RecoveryDelaysMs[i]};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = RecoveryResetSeconds;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!seams.changeConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        return fail(lastWinError("ChangeServiceConfig2W"));
    }
    // A stop with an error code (after a self-update) counts as a failure too.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    if (!seams.changeConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        return fail(lastWinError("ChangeServiceConfig2W"));
    }
    return {};
}

Status installWith(const InstallSeams& seams, const std::string& server, const std::string& token) {
    if (!seams.elevated()) return fail("Für die Installation sind Administratorrechte nötig.");
    auto running = exePath();
    if (!running) return fail(running.error());
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return fail(errorf("Dienstverwaltung: %w", lastWinError("OpenSCManagerW")));

    const std::u16string name = wideText(ServiceName);
    ServiceHandle service(OpenServiceW(manager.get(), wide(name), SERVICE_ALL_ACCESS));
    const bool wasActive = service && serviceActive(service.get());
    if (service) stopService(service.get());

    auto installed = installStopped(manager.get(), std::move(service), seams, server, token, pathFromUtf8(*running));
    if (!installed && wasActive) {
        return fail(
            Error(installed.error().message() + "\n\n" + std::string(ServiceLeftStoppedNote), installed.error()));
    }
    return installed;
}

Status Install(const std::string& server, const std::string& token) {
    return installWith(InstallSeams{}, server, token);
}

}  // namespace orlo
