#include "protocol/control_fields.hpp"

#include <utility>

#include "protocol/json_write.hpp"

namespace orlo {

ControlFields& ControlFields::set(const std::string& key, std::string_view text) {
    return setRaw(key, jsonwrite::quote(text));
}

ControlFields& ControlFields::set(const std::string& key, const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += jsonwrite::quote(texts[i]);
    }
    out += ']';
    return setRaw(key, std::move(out));
}

ControlFields& ControlFields::setRaw(const std::string& key, std::string value) {
    fields_[key] = std::move(value);
    return *this;
}

std::string ControlFields::encode() const {
    // std::map orders its keys by std::string's comparison, which is byte order.
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : fields_) {
        if (!first) out += ',';
        first = false;
        out += jsonwrite::quote(key);
        out += ':';
        out += value;
    }
    out += '}';
    return out;
}

}  // namespace orlo
