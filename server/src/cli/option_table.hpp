// Command-line options as a table: each option one row with its name, the
// environment variable that stands in when it is not given, its default,
// its help texts and how its value is taken. The parser, the usage text and
// the option table of server/README.md all come from these rows, so a new
// option is one row.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/format.hpp"
#include "config/config.hpp"

namespace orlo::server {

template <class Settings>
struct Option {
    std::string_view name;       // without the leading "--"
    std::string_view env;        // empty: none
    std::string_view valueName;  // "HOST:PORT"; empty for a switch
    std::string_view byDefault;  // as documented; empty: none
    std::string_view help;       // German, for --help; lines apart by '\n'
    std::string_view doc;        // English, for server/README.md
    // A value option takes its value here (messages name the option); a
    // switch sets its member instead.
    Status (*take)(std::string_view value, Settings& into) = nullptr;
    bool Settings::*flag = nullptr;
};

// "1", "true", "yes", "on" and "0", "false", "no", "off", "".
Result<bool> parseSwitch(std::string_view name, std::string_view value);

// The options in `args`, then the environment for rows that they leave
// unset (an empty variable counts as unset), taken in table order. Returns
// the arguments that are no options, in order. Fails on unknown options,
// a missing or empty value, or what a row refuses.
template <class Settings>
Result<std::vector<std::string>> parseOptions(std::span<const Option<Settings>> table,
                                              const std::vector<std::string>& args, const EnvLookup& env,
                                              Settings& into) {
    const auto find = [&](std::string_view name) -> const Option<Settings>* {
        for (const auto& row : table) {
            if (row.name == name) return &row;
        }
        return nullptr;
    };
    std::vector<std::string> positional;
    std::map<std::string_view, std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            positional.push_back(arg);
            continue;
        }
        std::string_view name = std::string_view(arg).substr(2);
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const Option<Settings>* row = find(name);
        if (!row) return fail(format("unbekannte Option --%s", name));
        if (!value) {
            if (row->flag) {
                value = "1";
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return fail(format("--%s braucht einen Wert", name));
            }
        }
        given[row->name] = std::move(*value);
    }
    for (const auto& row : table) {
        std::optional<std::string> value;
        if (auto it = given.find(row.name); it != given.end()) {
            value = it->second;
        } else if (!row.env.empty()) {
            value = env(std::string(row.env).c_str());
            if (value && value->empty()) value.reset();
        }
        if (!value) continue;
        if (row.flag) {
            auto on = parseSwitch(row.name, *value);
            if (!on) return fail(on.error());
            into.*row.flag = *on;
            continue;
        }
        if (value->empty()) return fail(format("--%s: leerer Wert", row.name));
        if (auto st = row.take(*value, into); !st) return fail(st.error());
    }
    return positional;
}

// What both renderers read of a row, whatever its settings.
struct OptionText {
    std::string_view name, env, valueName, byDefault, help, doc;
    bool isSwitch;
};
std::string usageLines(std::span<const OptionText> rows);
std::string markdownRows(std::span<const OptionText> rows);

template <class Settings>
std::vector<OptionText> optionTexts(std::span<const Option<Settings>> table) {
    std::vector<OptionText> out;
    for (const auto& r : table) {
        out.push_back({r.name, r.env, r.valueName, r.byDefault, r.help, r.doc, r.flag != nullptr});
    }
    return out;
}

// The rows as the option list of the usage text: the option and its value
// name, then the help text with its default and its variable.
template <class Settings>
std::string optionUsage(std::span<const Option<Settings>> table) {
    return usageLines(optionTexts(table));
}

// The rows as a Markdown table for server/README.md.
template <class Settings>
std::string optionMarkdown(std::span<const Option<Settings>> table) {
    return markdownRows(optionTexts(table));
}

}  // namespace orlo::server
