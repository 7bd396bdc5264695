// The JSON form of the file channel's text messages.
#include <limits>

#include <nlohmann/json.hpp>

#include "agent/files/file_transfer.hpp"
#include "base/format.hpp"

namespace orlo {
namespace {

using json = nlohmann::json;

Error wrongType(const char* key) { return errorf("Dateinachricht: falscher Typ für %q", key); }

// A key that is missing or null leaves `out` as it is.
const json* field(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Status readText(const json& object, const char* key, std::string& out) {
    const json* v = field(object, key);
    if (!v) return {};
    if (!v->is_string()) return fail(wrongType(key));
    out = v->get_ref<const std::string&>();
    return {};
}

Status readBool(const json& object, const char* key, bool& out) {
    const json* v = field(object, key);
    if (!v) return {};
    if (!v->is_boolean()) return fail(wrongType(key));
    out = v->get<bool>();
    return {};
}

// Integral JSON numbers only: 1.5 and 1e3 are parsed as floating point and
// so refused, like values out of the field's range.
Status readID(const json& object, const char* key, std::uint32_t& out) {
    const json* v = field(object, key);
    if (!v) return {};
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
        return {};
    }
    return fail(wrongType(key));
}

Status readSize(const json& object, const char* key, std::int64_t& out) {
    const json* v = field(object, key);
    if (!v) return {};
    if (v->is_number_unsigned()) {
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(wrongType(key));
        }
        out = static_cast<std::int64_t>(v->get<std::uint64_t>());
        return {};
    }
    if (v->is_number_integer()) {
        out = v->get<std::int64_t>();
        return {};
    }
    return fail(wrongType(key));
}

}  // namespace

std::string encodeFileMsg(const fileMsg& msg) {
    nlohmann::ordered_json out;
    out["t"] = msg.T;
    out["id"] = msg.ID;
    out["name"] = msg.Name;
    out["size"] = msg.Size;
    out["batch"] = msg.Batch;
    out["paste"] = msg.Paste;
    out["ctrl"] = msg.Ctrl;
    if (!msg.Error.empty()) out["error"] = msg.Error;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<fileMsg> parseFileMsg(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail(std::string("Dateinachricht: kein JSON-Objekt"));
    fileMsg msg;
    for (Status st : {
             readText(doc, "t", msg.T),
             readID(doc, "id", msg.ID),
             readText(doc, "name", msg.Name),
             readSize(doc, "size", msg.Size),
             readText(doc, "batch", msg.Batch),
             readBool(doc, "paste", msg.Paste),
             readBool(doc, "ctrl", msg.Ctrl),
             readText(doc, "error", msg.Error),
         }) {
        if (!st) return std::unexpected(st.error());
    }
    return msg;
}

}  // namespace orlo
