#include "app/options.hpp"

#include <array>
#include <variant>

#include "base/format.hpp"

namespace orlo {

namespace {

struct OptionSpec {
    std::string_view name;
    std::string_view help;
    // A text option fills a string, a switch a flag.
    std::variant<std::string Options::*, bool Options::*> field;
};

const std::array<OptionSpec, 9> optionTable{{
    {"server", "Server-Adresse (Standard: eingebaut)", &Options::server},
    {"install", "als Dienst installieren (Always-On)", &Options::install},
    {"token", "Installations-Token aus der Konsole", &Options::token},
    {"uninstall", "Dienst deinstallieren", &Options::uninstall},
    {"service", "intern: als Dienst laufen", &Options::service},
    {"helper", "intern: Sitzungs-Helper", &Options::helper},
    {"device", "Testmodus: als registriertes Gerät verbinden (ohne Dienst)", &Options::device},
    {"silent", "keine Meldungen anzeigen", &Options::silent},
    {"version", "Version anzeigen", &Options::version},
}};

const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& spec : optionTable) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

ParsedOptions failure(std::string error) {
    ParsedOptions parsed;
    parsed.exitCode = 2;
    parsed.message = error + "\n" + usageText();
    return parsed;
}

}  // namespace

std::string usageText() {
    std::string text = "Aufruf: OrloSupport [Optionen]\n";
    for (const OptionSpec& spec : optionTable) {
        const bool takesText = std::holds_alternative<std::string Options::*>(spec.field);
        text += format("  -%s%s\n    \t%s\n", spec.name, takesText ? " text" : "", spec.help);
    }
    return text;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& options = parsed.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "" and "-" are plain arguments: they end the options.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") break;
        std::string_view name(arg);
        name.remove_prefix(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=') return failure(format("ungültige Option: %s", arg));

        std::optional<std::string_view> value;
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }

        const OptionSpec* spec = findOption(name);
        if (!spec) {
            if (name == "h" || name == "help") {
                parsed.exitCode = 0;
                parsed.message = usageText();
                return parsed;
            }
            return failure(format("unbekannte Option: -%s", name));
        }

        if (const auto* flag = std::get_if<bool Options::*>(&spec->field)) {
            if (!value || *value == "true") {
                options.*(*flag) = true;
            } else if (*value == "false") {
                options.*(*flag) = false;
            } else {
                return failure(format("ungültiger Wert %q für Option -%s: erlaubt sind true und false", *value, name));
            }
            continue;
        }
        const auto text = std::get<std::string Options::*>(spec->field);
        if (value) {
            options.*text = std::string(*value);
        } else if (i + 1 < args.size()) {
            options.*text = args[++i];
        } else {
            return failure(format("Option -%s braucht einen Wert", name));
        }
    }
    return parsed;
}

RunPlan planRun(const Options& options, const std::function<std::optional<std::string>()>& serverFromEnv,
                const std::function<std::string()>& tokenFromFileName) {
    RunPlan plan;
    if (options.version) {
        plan.mode = RunMode::Version;
        return plan;
    }

    plan.server = options.server;
    if (plan.server.empty()) {
        if (auto env = serverFromEnv(); env && !env->empty()) plan.server = *env;
    }
    if (plan.server.empty()) plan.server = std::string(DefaultServer);
    plan.silent = options.silent;

    if (options.service) {
        plan.mode = RunMode::Service;
    } else if (options.helper) {
        plan.mode = RunMode::Helper;
    } else if (options.install) {
        plan.mode = RunMode::Install;
        plan.token = options.token;
    } else if (options.uninstall) {
        plan.mode = RunMode::Uninstall;
    } else if (options.device) {
        plan.mode = RunMode::DeviceTest;
        plan.token = options.token;
    } else if (std::string fileToken = tokenFromFileName(); !fileToken.empty()) {
        // The token option is not consulted here: the file name is the order.
        plan.mode = RunMode::SetupFromFilename;
        plan.token = std::move(fileToken);
    } else {
        plan.mode = RunMode::Quick;
    }
    return plan;
}

}  // namespace orlo
