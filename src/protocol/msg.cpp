#include "protocol/msg.hpp"

#include <cstddef>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/json_read.hpp"
#include "protocol/json_write.hpp"

namespace orlo {
namespace {

using json = nlohmann::json;

// ---- writing ---------------------------------------------------------------

using jsonwrite::appendString;

void appendKey(std::string& out, std::string_view key) {
    out += ',';
    out += '"';
    out += key;  // keys are fixed ASCII names, nothing to escape
    out += "\":";
}

void appendText(std::string& out, std::string_view key, const std::string& value) {
    if (value.empty()) return;
    appendKey(out, key);
    appendString(out, value);
}

// Raw values are JSON already and travel byte for byte.
void appendRaw(std::string& out, std::string_view key, const std::string& value) {
    if (value.empty()) return;
    appendKey(out, key);
    out += value;
}

void appendICEServer(std::string& out, const ICEServer& server) {
    out += "{\"urls\":[";
    for (std::size_t i = 0; i < server.URLs.size(); ++i) {
        if (i > 0) out += ',';
        appendString(out, server.URLs[i]);
    }
    out += ']';
    appendText(out, "username", server.Username);
    appendText(out, "credential", server.Credential);
    out += '}';
}

void appendDeviceInfo(std::string& out, const DeviceInfo& info) {
    out += "{\"hostname\":";
    appendString(out, info.Hostname);
    out += ",\"user\":";
    appendString(out, info.User);
    out += ",\"os\":";
    appendString(out, info.OS);
    out += ",\"version\":";
    appendString(out, info.Version);
    out += '}';
}

// ---- reading ---------------------------------------------------------------

std::unexpected<orlo::Error> invalid(std::string_view what) {
    std::string text = "ungültige Nachricht: ";
    text += what;
    return fail(std::move(text));
}

std::unexpected<orlo::Error> wrongType(std::string_view path, std::string_view expected) {
    std::string text = "\"";
    text += path;
    text += "\" ist ";
    text += expected;
    return invalid(text);
}

using jsonread::member;

// The shared readers, with this protocol's error prefix.
Status prefixed(Status st) {
    if (!st) return invalid(st.error().message());
    return {};
}
Status readText(const json& value, std::string& out, std::string_view path) {
    return prefixed(jsonread::text(value, out, path));
}
Status readBool(const json& value, bool& out, std::string_view path) {
    return prefixed(jsonread::boolean(value, out, path));
}
template <class Int>
Status readInt(const json& value, Int& out, std::string_view path) {
    return prefixed(jsonread::integer(value, out, path));
}

Status readICEServer(const json& value, ICEServer& out, const std::string& path) {
    if (value.is_null()) return {};
    if (!value.is_object()) return wrongType(path, "kein Objekt");
    if (const json* urls = member(value, "urls"); urls && !urls->is_null()) {
        if (!urls->is_array()) return wrongType(path + ".urls", "keine Liste");
        for (std::size_t i = 0; i < urls->size(); ++i) {
            std::string url;
            auto st = readText((*urls)[i], url, path + ".urls[" + std::to_string(i) + "]");
            if (!st) return st;
            out.URLs.push_back(std::move(url));
        }
    }
    if (const json* v = member(value, "username")) {
        if (auto st = readText(*v, out.Username, path + ".username"); !st) return st;
    }
    if (const json* v = member(value, "credential")) {
        if (auto st = readText(*v, out.Credential, path + ".credential"); !st) return st;
    }
    return {};
}

Status readICEServers(const json& value, std::vector<ICEServer>& out) {
    if (value.is_null()) return {};
    if (!value.is_array()) return wrongType("ice", "keine Liste");
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        ICEServer server;
        auto st = readICEServer(value[i], server, "ice[" + std::to_string(i) + "]");
        if (!st) return st;
        out.push_back(std::move(server));
    }
    return {};
}

Status readDeviceInfo(const json& value, std::optional<DeviceInfo>& out) {
    if (value.is_null()) return {};
    if (!value.is_object()) return wrongType("info", "kein Objekt");
    DeviceInfo info;
    struct Field {
        const char* key;
        std::string DeviceInfo::*target;
    };
    static constexpr Field fields[] = {
        {"hostname", &DeviceInfo::Hostname},
        {"user", &DeviceInfo::User},
        {"os", &DeviceInfo::OS},
        {"version", &DeviceInfo::Version},
    };
    for (const Field& f : fields) {
        if (const json* v = member(value, f.key)) {
            if (auto st = readText(*v, info.*f.target, std::string("info.") + f.key); !st) return st;
        }
    }
    out = std::move(info);
    return {};
}

// ---- raw values ------------------------------------------------------------
//
// nlohmann::json gives parsed values only, so the exact bytes of "sdp" and
// "candidate" are found by a small scanner over the original text. It runs
// only on text the full parser has accepted, so it merely has to skip over
// values, not validate them; it still checks bounds and gives up rather than
// read past the end.

constexpr std::size_t npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

// `i` is at the opening quote; gives the index just past the closing quote.
std::size_t skipString(std::string_view s, std::size_t i) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return npos;
}

// Gives the index just past the value starting at `i`. Nesting is counted
// rather than recursed into, so deep documents cannot exhaust the stack.
std::size_t skipValue(std::string_view s, std::size_t i) {
    if (i >= s.size()) return npos;
    if (s[i] == '"') return skipString(s, i);
    if (s[i] != '{' && s[i] != '[') {
        while (i < s.size() && !isSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
        return i;
    }
    std::size_t depth = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            i = skipString(s, i);
            if (i == npos) return npos;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
        ++i;
    }
    return npos;
}

// Compares a quoted key as written with `name`; escaped keys such as
// "\u0073dp" are decoded first so they match as the parser sees them.
bool keyIs(std::string_view quotedKey, std::string_view name) {
    std::string_view inner = quotedKey.substr(1, quotedKey.size() - 2);
    if (inner.find('\\') == npos) return inner == name;
    json key = json::parse(quotedKey, nullptr, false);
    return key.is_string() && key.get_ref<const std::string&>() == name;
}

struct RawValues {
    std::string_view sdp;
    std::string_view candidate;
};

// The last occurrence of each top-level raw key wins, matching the parser.
std::optional<RawValues> findRawValues(std::string_view doc) {
    RawValues raw;
    std::size_t i = skipSpace(doc, 0);
    if (i >= doc.size() || doc[i] != '{') return std::nullopt;
    i = skipSpace(doc, i + 1);
    if (i < doc.size() && doc[i] == '}') return raw;
    while (i < doc.size() && doc[i] == '"') {
        std::size_t keyStart = i;
        i = skipString(doc, i);
        if (i == npos) return std::nullopt;
        std::string_view key = doc.substr(keyStart, i - keyStart);
        i = skipSpace(doc, i);
        if (i >= doc.size() || doc[i] != ':') return std::nullopt;
        i = skipSpace(doc, i + 1);
        std::size_t valueStart = i;
        i = skipValue(doc, i);
        if (i == npos) return std::nullopt;
        std::string_view value = doc.substr(valueStart, i - valueStart);
        if (keyIs(key, "sdp")) {
            raw.sdp = value;
        } else if (keyIs(key, "candidate")) {
            raw.candidate = value;
        }
        i = skipSpace(doc, i);
        if (i >= doc.size()) return std::nullopt;
        if (doc[i] == '}') return raw;
        if (doc[i] != ',') return std::nullopt;
        i = skipSpace(doc, i + 1);
    }
    return std::nullopt;
}

}  // namespace

std::string encodeMsg(const Msg& msg) {
    std::string out = "{\"type\":";
    appendString(out, msg.Type);
    appendText(out, "session", msg.Session);
    appendText(out, "code", msg.Code);
    appendText(out, "device", msg.Device);
    appendText(out, "secret", msg.Secret);
    appendText(out, "token", msg.Token);
    appendText(out, "name", msg.Name);
    appendText(out, "tech", msg.Tech);
    if (msg.Consent) {
        appendKey(out, "consent");
        out += "true";
    }
    appendText(out, "error", msg.Error);
    if (msg.Expires != 0) {
        appendKey(out, "expires");
        out += std::to_string(msg.Expires);
    }
    appendRaw(out, "sdp", msg.SDP);
    appendRaw(out, "candidate", msg.Candidate);
    if (!msg.ICE.empty()) {
        appendKey(out, "ice");
        out += '[';
        for (std::size_t i = 0; i < msg.ICE.size(); ++i) {
            if (i > 0) out += ',';
            appendICEServer(out, msg.ICE[i]);
        }
        out += ']';
    }
    if (msg.Info) {
        appendKey(out, "info");
        appendDeviceInfo(out, *msg.Info);
    }
    if (msg.Proto != 0) {
        appendKey(out, "proto");
        out += std::to_string(msg.Proto);
    }
    appendText(out, "join", msg.Join);
    appendText(out, "server", msg.Server);
    out += "}\n";
    return out;
}

Result<Msg> decodeMsg(std::string_view data) {
    // Strict parse without exceptions: trailing bytes after the object and
    // invalid UTF-8 both make it a discarded value.
    json doc = json::parse(data, nullptr, false);
    if (doc.is_discarded()) return invalid("kein gültiges JSON");
    if (!doc.is_object()) return invalid("kein JSON-Objekt");
    // Also rejects what the parser alone would let through, such as a
    // leading byte order mark.
    std::optional<RawValues> raw = findRawValues(data);
    if (!raw) return invalid("kein JSON-Objekt");

    Msg msg;
    Status st;
    auto text = [&](const char* key, std::string& out) {
        if (!st) return;
        if (const json* v = member(doc, key)) st = readText(*v, out, key);
    };
    auto rawValue = [&](const char* key, std::string_view bytes, std::string& out) {
        const json* v = member(doc, key);
        if (v && !v->is_null()) out.assign(bytes);
    };

    text("type", msg.Type);
    text("session", msg.Session);
    text("code", msg.Code);
    text("device", msg.Device);
    text("secret", msg.Secret);
    text("token", msg.Token);
    text("name", msg.Name);
    text("tech", msg.Tech);
    if (const json* v = member(doc, "consent"); st && v) st = readBool(*v, msg.Consent, "consent");
    text("error", msg.Error);
    if (const json* v = member(doc, "expires"); st && v) st = readInt(*v, msg.Expires, "expires");
    rawValue("sdp", raw->sdp, msg.SDP);
    rawValue("candidate", raw->candidate, msg.Candidate);
    if (const json* v = member(doc, "ice"); st && v) st = readICEServers(*v, msg.ICE);
    if (const json* v = member(doc, "info"); st && v) st = readDeviceInfo(*v, msg.Info);
    if (const json* v = member(doc, "proto"); st && v) st = readInt(*v, msg.Proto, "proto");
    text("join", msg.Join);
    text("server", msg.Server);
    if (!st) return std::unexpected(st.error());
    return msg;
}

}  // namespace orlo
