#include "cli/option_table.hpp"

namespace orlo::server {
namespace {

// Help texts start in this column; longer option names stand on a line of
// their own.
constexpr std::size_t helpColumn = 28;
constexpr std::size_t lineWidth = 100;

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return out;
        text = text.substr(nl + 1);
    }
}

// Characters as a terminal shows them: UTF-8 continuation bytes take no
// column.
std::size_t columns(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string variable(const OptionText& row) {
    return std::string(row.env) + (row.isSwitch ? "=1" : "");
}

}  // namespace

Result<bool> parseSwitch(std::string_view name, std::string_view v) {
    if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
    if (v == "" || v == "0" || v == "false" || v == "no" || v == "off") return false;
    return fail(format("%s: %q ist kein Wahrheitswert", name, v));
}

std::string usageLines(std::span<const OptionText> rows) {
    std::string out;
    const std::string indent(helpColumn, ' ');
    for (const OptionText& row : rows) {
        std::string head = "  --" + std::string(row.name);
        if (!row.valueName.empty()) head += " " + std::string(row.valueName);
        if (columns(head) + 2 > helpColumn) {
            out += head + "\n" + indent;
        } else {
            out += head + std::string(helpColumn - columns(head), ' ');
        }
        std::vector<std::string_view> help = lines(row.help);
        std::string tail;
        if (!row.byDefault.empty()) tail += "Vorgabe " + std::string(row.byDefault);
        if (!row.env.empty()) tail += (tail.empty() ? "(" : " (") + variable(row) + ")";
        for (std::size_t i = 0; i + 1 < help.size(); ++i) out += std::string(help[i]) + "\n" + indent;
        const std::string last(help.back());
        if (tail.empty()) {
            out += last + "\n";
        } else if (helpColumn + columns(last) + 2 + columns(tail) <= lineWidth) {
            out += last + (row.byDefault.empty() ? " " : ", ") + tail + "\n";
        } else {
            out += last + "\n" + indent + tail + "\n";
        }
    }
    return out;
}

std::string markdownRows(std::span<const OptionText> rows) {
    std::string out = "| option | variable | default | meaning |\n|---|---|---|---|\n";
    for (const OptionText& row : rows) {
        std::string option = "`--" + std::string(row.name);
        if (!row.valueName.empty()) option += " " + std::string(row.valueName);
        option += "`";
        const std::string env = row.env.empty() ? "" : "`" + variable(row) + "`";
        const std::string byDefault = row.byDefault.empty() ? "" : "`" + std::string(row.byDefault) + "`";
        out += "| " + option + " | " + env + " | " + byDefault + " | " + std::string(row.doc) + " |\n";
    }
    return out;
}

}  // namespace orlo::server
