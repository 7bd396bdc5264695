#include "user_command.hpp"

#include <cstdio>
#include <ctime>

#include "accounts.hpp"
#include "audit.hpp"
#include "config.hpp"
#include "data_folder.hpp"
#include "password_prompt.hpp"

namespace orlo::server {
namespace {

int usageError(const std::string& text) {
    std::fprintf(stderr, "orlo-server: %s\n\n%s", text.c_str(), usageText().c_str());
    return 2;
}

int failed(const Error& err) {
    std::fprintf(stderr, "orlo-server: %s\n", err.message().c_str());
    return 1;
}

std::string dateText(std::int64_t unixSeconds) {
    const std::time_t t = unixSeconds;
    std::tm local{};
    localtime_r(&t, &local);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &local);
    return out;
}

int list(Accounts& accounts) {
    auto all = accounts.list();
    if (!all) return failed(all.error());
    for (const Account& a : *all) {
        std::printf("%s\tangelegt %s%s\n", a.name.c_str(), dateText(a.created).c_str(),
                    a.disabled ? "\tgesperrt" : "");
    }
    return 0;
}

}  // namespace

int runUserCommand(const std::vector<std::string>& args) {
    const std::string what = args.empty() ? std::string() : args[0];
    const bool takesName = what == "add" || what == "remove" || what == "passwd" || what == "disable" ||
                           what == "enable";
    if (!takesName && what != "list") return usageError("bekannt sind: user add|list|remove|passwd|disable|enable");
    std::string name;
    ServerConfig cfg;
    if (auto dir = processEnv()("ORLO_SERVER_DATA"); dir && !dir->empty()) cfg.dataDir = *dir;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--data" && i + 1 < args.size()) {
            cfg.dataDir = args[++i];
        } else if (args[i].starts_with("--data=")) {
            cfg.dataDir = args[i].substr(7);
        } else if (args[i].starts_with("--")) {
            return usageError("user " + what + " kennt nur --data");
        } else if (takesName && name.empty()) {
            name = args[i];
        } else {
            return usageError("user " + what + (takesName ? " nimmt genau einen Namen" : " nimmt keinen Namen"));
        }
    }
    if (takesName && name.empty()) return usageError("user " + what + " braucht einen Namen");
    if (takesName && !validTechName(name)) return usageError("ungültiger Name");
    std::string password;
    if (what == "add" || what == "passwd") {
        auto typed = readNewPassword(name, processEnv());
        if (!typed) return failed(typed.error());
        password = std::move(*typed);
    }
    auto db = openDataFolder(cfg);
    if (!db) return failed(db.error());
    Accounts accounts(**db, systemClock());
    if (what == "list") return list(accounts);

    Status st;
    const char* done = "";
    std::string_view kind;
    if (what == "add") {
        st = accounts.add(name, password, PasswordCost::interactive());
        done = "angelegt";
        kind = auditkind::UserAdd;
    } else if (what == "remove") {
        st = accounts.remove(name);
        done = "gelöscht; seine Anmeldungen enden";
        kind = auditkind::UserRemove;
    } else if (what == "passwd") {
        st = accounts.setPassword(name, password, PasswordCost::interactive());
        done = "hat ein neues Passwort; seine Anmeldungen enden";
        kind = auditkind::UserPasswd;
    } else if (what == "disable") {
        st = accounts.setDisabled(name, true);
        done = "gesperrt; seine Anmeldungen enden";
        kind = auditkind::UserDisable;
    } else {
        st = accounts.setDisabled(name, false);
        done = "entsperrt";
        kind = auditkind::UserEnable;
    }
    if (!st) return failed(st.error());
    AuditLog audit(**db, systemClock());
    auditEvent(audit, kind, "", "Techniker " + name, "Befehlszeile");
    std::printf("Techniker %s %s (%s)\n", name.c_str(), done, cfg.dataDir.string().c_str());
    return 0;
}

}  // namespace orlo::server
