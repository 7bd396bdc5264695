#include "cli/user_command.hpp"

#include <cstdio>
#include <ctime>
#include <functional>

#include "cli/password_prompt.hpp"
#include "cli/serve_options.hpp"
#include "cli/usage.hpp"
#include "config/config.hpp"
#include "config/data_folder.hpp"
#include "store/accounts.hpp"
#include "store/audit.hpp"

namespace orlo::server {
namespace {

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
    // Where the technicians are: as serve is told, by option or variable.
    const Option<ServerConfig> where[] = {serveOption("data"), serveOption("db")};
    ServerConfig cfg;
    auto names = parseOptions<ServerConfig>(where, {args.begin() + 1, args.end()}, processEnv(), cfg);
    if (!names) return usageError("user " + what + ": " + names.error().message());
    if (!takesName && !names->empty()) return usageError("user " + what + " nimmt keinen Namen");
    if (takesName && names->empty()) return usageError("user " + what + " braucht einen Namen");
    if (takesName && names->size() > 1) return usageError("user " + what + " nimmt genau einen Namen");
    const std::string name = takesName ? names->front() : std::string();
    if (takesName && !validTechName(name)) return usageError("ungültiger Name");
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
