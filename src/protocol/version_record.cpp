#include "protocol/version_record.hpp"

#include <nlohmann/json.hpp>

#include "protocol/json_read.hpp"

namespace orlo {

Result<VersionRecord> parseVersionRecord(std::string_view body) {
    using json = nlohmann::json;
    if (body.size() > MaxVersionRecordBytes) return fail(Error("Versionsangabe zu groß"));
    // Not strict: one value is read and whatever follows it is left alone.
    json doc;
    nlohmann::detail::json_sax_dom_parser<json> builder(doc, false);
    if (!json::sax_parse(body, &builder, json::input_format_t::json, false) || builder.is_errored()) {
        return fail(Error("Versionsangabe ist kein JSON"));
    }
    if (!doc.is_object()) return fail(Error("Versionsangabe ist kein JSON-Objekt"));
    VersionRecord record;
    if (auto st = jsonread::field(doc, "version", record.version, jsonread::text); !st) return fail(st.error());
    if (auto st = jsonread::field(doc, "sha256", record.sha256, jsonread::text); !st) return fail(st.error());
    if (const json* signature = jsonread::member(doc, "signature"); signature && signature->is_string()) {
        record.signature = signature->get<std::string>();
    }
    return record;
}

}  // namespace orlo
