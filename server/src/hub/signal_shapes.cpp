#include "hub/signal_shapes.hpp"

#include <algorithm>
#include <string>

namespace orlo::server {

namespace {

using json = nlohmann::json;

// A text member; `optional` ones may be missing or null.
Status copyText(const json& from, json& to, const char* key, std::size_t maxBytes, bool optional) {
    auto it = from.find(key);
    if (it == from.end() || it->is_null()) {
        if (!optional) return fail(std::string("\"") + key + "\" fehlt");
        if (it != from.end()) to[key] = nullptr;
        return {};
    }
    if (!it->is_string()) return fail(std::string("\"") + key + "\" ist kein Text");
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > maxBytes) return fail(std::string("\"") + key + "\" ist zu lang");
    to[key] = text;
    return {};
}

// Every member of `value` must be one of `known`.
Status onlyKnownMembers(const json& value, std::initializer_list<std::string_view> known) {
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) == known.end()) {
            return fail("unbekanntes Feld \"" + it.key() + "\"");
        }
    }
    return {};
}

Result<json> parsedObject(std::string_view raw) {
    json doc = json::parse(raw, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("kein JSON-Objekt");
    return doc;
}

}  // namespace

Result<json> checkedDescription(const json& value, std::string_view kind) {
    if (!value.is_object()) return fail("Sitzungsbeschreibung ist kein Objekt");
    if (auto st = onlyKnownMembers(value, {"type", "sdp"}); !st) return std::unexpected(st.error());
    json out = json::object();
    if (auto st = copyText(value, out, "type", 16, false); !st) return std::unexpected(st.error());
    if (out["type"].get_ref<const std::string&>() != kind) return fail("\"type\" ist nicht \"" + std::string(kind) + "\"");
    if (auto st = copyText(value, out, "sdp", signal_limits::maxSdpBytes, false); !st) return std::unexpected(st.error());
    return out;
}

Result<json> checkedCandidate(const json& value) {
    if (!value.is_object()) return fail("Kandidat ist kein Objekt");
    if (auto st = onlyKnownMembers(value, {"candidate", "sdpMid", "sdpMLineIndex", "usernameFragment"}); !st) {
        return std::unexpected(st.error());
    }
    json out = json::object();
    Status st = copyText(value, out, "candidate", signal_limits::maxCandidateBytes, false);
    if (st) st = copyText(value, out, "sdpMid", signal_limits::maxMidBytes, true);
    if (st) st = copyText(value, out, "usernameFragment", signal_limits::maxUfragBytes, true);
    if (!st) return std::unexpected(st.error());
    if (auto it = value.find("sdpMLineIndex"); it != value.end()) {
        if (it->is_null()) {
            out["sdpMLineIndex"] = nullptr;
        } else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= signal_limits::maxMLineIndex) {
            out["sdpMLineIndex"] = it->get<std::uint64_t>();
        } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
                   it->get<std::int64_t>() <= signal_limits::maxMLineIndex) {
            out["sdpMLineIndex"] = it->get<std::int64_t>();
        } else {
            return fail("\"sdpMLineIndex\" ist keine gültige Zahl");
        }
    }
    return out;
}

Result<json> checkedDescriptionText(std::string_view raw, std::string_view kind) {
    auto doc = parsedObject(raw);
    if (!doc) return doc;
    return checkedDescription(*doc, kind);
}

Result<json> checkedCandidateText(std::string_view raw) {
    auto doc = parsedObject(raw);
    if (!doc) return doc;
    return checkedCandidate(*doc);
}

}  // namespace orlo::server
