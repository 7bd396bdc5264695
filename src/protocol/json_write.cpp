#include "protocol/json_write.hpp"

namespace orlo::jsonwrite {

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string quote(std::string_view text) { return dump(nlohmann::json(std::string(text))); }

void appendString(std::string& out, std::string_view text) { out += quote(text); }

}  // namespace orlo::jsonwrite
