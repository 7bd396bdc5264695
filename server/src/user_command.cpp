#include "user_command.hpp"

#include <cstdio>
#include <ctime>
#include <functional>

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
    std::optional<std::string> dbUrl = processEnv()("ORLO_SERVER_DB");
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--data" && i + 1 < args.size()) {
            cfg.dataDir = args[++i];
        } else if (args[i].starts_with("--data=")) {
            cfg.dataDir = args[i].substr(7);
        } else if (args[i] == "--db" && i + 1 < args.size()) {
            dbUrl = args[++i];
        } else if (args[i].starts_with("--db=")) {
            dbUrl = args[i].substr(5);
        } else if (args[i].starts_with("--")) {
            return usageError("user " + what + " kennt nur --data und --db");
        } else if (takesName && name.empty()) {
            name = args[i];
        } else {
            return usageError("user " + what + (takesName ? " nimmt genau einen Namen" : " nimmt keinen Namen"));
        }
    }
    if (takesName && name.empty()) return usageError("user " + what + " braucht einen Namen");
    if (takesName && !validTechName(name)) return usageError("ungültiger Name");
    if (dbUrl && !dbUrl->empty()) {
        auto url = parseDbUrl(*dbUrl);
        if (!url) return usageError(url.error().message());
        cfg.database = std::move(*url);
    }
    // Hashed before the database is opened: the transaction below holds no
    // lock while the hash takes its time.
    std::string hash;
    if (what == "add" || what == "passwd") {
        auto typed = readNewPassword(name, processEnv());
        if (!typed) return failed(typed.error());
        auto made = newPasswordHash(*typed, PasswordCost::interactive());
        if (!made) return failed(made.error());
        hash = std::move(*made);
    }
    auto db = openDataFolder(cfg);
    if (!db) return failed(db.error());
    Accounts accounts(**db, systemClock());
    if (what == "list") return list(accounts);

    const char* done = "";
    std::string_view kind;
    std::function<Status()> change;
    if (what == "add") {
        change = [&] { return accounts.addHashed(name, hash); };
        done = "angelegt";
        kind = auditkind::UserAdd;
    } else if (what == "remove") {
        change = [&] { return accounts.remove(name); };
        done = "gelöscht; seine Anmeldungen enden";
        kind = auditkind::UserRemove;
    } else if (what == "passwd") {
        change = [&] { return accounts.setPasswordHash(name, hash); };
        done = "hat ein neues Passwort; seine Anmeldungen enden";
        kind = auditkind::UserPasswd;
    } else if (what == "disable") {
        change = [&] { return accounts.setDisabled(name, true); };
        done = "gesperrt; seine Anmeldungen enden";
        kind = auditkind::UserDisable;
    } else {
        change = [&] { return accounts.setDisabled(name, false); };
        done = "entsperrt";
        kind = auditkind::UserEnable;
    }
    // The change and its audit entry, or neither.
    AuditLog audit(**db, systemClock());
    auto st = inTransaction(**db, [&] {
        auto changed = change();
        if (!changed) return changed;
        return audit.event(kind, "", "Techniker " + name, "Befehlszeile");
    });
    if (!st) return failed(st.error());
    std::printf("Techniker %s %s (%s)\n", name.c_str(), done, cfg.databaseText().c_str());
    return 0;
}

}  // namespace orlo::server
