// The JSON form of the file channel's text messages.
#include <nlohmann/json.hpp>

#include "agent/files/file_transfer.hpp"
#include "base/format.hpp"
#include "protocol/json_read.hpp"
#include "protocol/json_write.hpp"

namespace orlo {
namespace {

using json = nlohmann::json;

// The shared readers with this channel's own error text, which names the
// key only.
template <class T, class Reader>
Status readKey(const json& object, const char* key, T& out, Reader reader) {
    if (!jsonread::field(object, key, out, reader)) return fail(errorf("Dateinachricht: falscher Typ für %q", key));
    return {};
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
    return jsonwrite::dump(out);
}

Result<fileMsg> parseFileMsg(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail(std::string("Dateinachricht: kein JSON-Objekt"));
    fileMsg msg;
    for (Status st : {
             readKey(doc, "t", msg.T, jsonread::text),
             readKey(doc, "id", msg.ID, jsonread::integer<std::uint32_t>),
             readKey(doc, "name", msg.Name, jsonread::text),
             readKey(doc, "size", msg.Size, jsonread::integer<std::int64_t>),
             readKey(doc, "batch", msg.Batch, jsonread::text),
             readKey(doc, "paste", msg.Paste, jsonread::boolean),
             readKey(doc, "ctrl", msg.Ctrl, jsonread::boolean),
             readKey(doc, "error", msg.Error, jsonread::text),
         }) {
        if (!st) return std::unexpected(st.error());
    }
    return msg;
}

}  // namespace orlo
