#include "agent/ui/ui_texts.hpp"

namespace orlo {

std::string displayCode(std::string_view code) {
    if (code.size() != 9) return std::string(code);
    std::string shown;
    shown.reserve(11);
    shown.append(code.substr(0, 3)).append(" ").append(code.substr(3, 3)).append(" ").append(code.substr(6, 3));
    return shown;
}

std::string techList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += (i + 1 == names.size()) ? " und " : ", ";
        list += names[i];
    }
    return list;
}

std::string consentQuestion(std::string_view tech) {
    std::string text(tech);
    text +=
        " möchte sich per Fernwartung mit Ihrem Computer verbinden.\n\n"
        "Der Techniker sieht dann Ihren Bildschirm und kann Maus und Tastatur bedienen.\n\n"
        "Verbindung zulassen?";
    return text;
}

}  // namespace orlo
