// The JSON form of "device.json". Written by hand so the bytes are exactly
// ours (key order, indentation, escapes); read through nlohmann's SAX
// interface so that a value of the wrong type spoils only its own field and
// the parser's message comes back without exceptions.
#include <nlohmann/json.hpp>

#include "agent/link/config.hpp"
#include "base/format.hpp"
#include "base/utf.hpp"

namespace orlo {

namespace {

// Escapes like Go's encoding/json: besides quotes, backslashes and control
// characters also <, > and & (so the text is safe inside HTML) and the line
// separators U+2028 and U+2029 (safe inside JavaScript). Invalid UTF-8 bytes
// become \ufffd, so the file is always valid JSON.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        const auto [rune, size] = decodeUtf8(text);
        const bool invalid = rune == ReplacementChar && !text.starts_with("\xEF\xBF\xBD");
        if (invalid) {
            out += "\\ufffd";
        } else if (rune == '"') {
            out += "\\\"";
        } else if (rune == '\\') {
            out += "\\\\";
        } else if (rune == '\n') {
            out += "\\n";
        } else if (rune == '\r') {
            out += "\\r";
        } else if (rune == '\t') {
            out += "\\t";
        } else if (rune == '\b') {
            out += "\\b";
        } else if (rune == '\f') {
            out += "\\f";
        } else if (rune < 0x20 || rune == '<' || rune == '>' || rune == '&') {
            out += "\\u00";
            out += hex[rune >> 4];
            out += hex[rune & 0xF];
        } else if (rune == 0x2028 || rune == 0x2029) {
            out += rune == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text.substr(0, size));
        }
        text.remove_prefix(size);
    }
    out += '"';
}

// Takes the three known keys of the top-level object and notes the first
// value of a wrong type; everything else is skipped.
class ConfigReader : public nlohmann::json_sax<nlohmann::json> {
public:
    DeviceConfig config;
    std::optional<Error> typeError;
    std::optional<Error> syntaxError;

    // null leaves its field empty; a bare null leaves all of them empty.
    bool null() override { return true; }
    bool boolean(bool) override { return scalar("Wahrheitswert"); }
    bool number_integer(number_integer_t) override { return scalar("Zahl"); }
    bool number_unsigned(number_unsigned_t) override { return scalar("Zahl"); }
    bool number_float(number_float_t, const string_t&) override { return scalar("Zahl"); }
    bool binary(binary_t&) override { return scalar("Binärdaten"); }
    bool string(string_t& value) override {
        if (std::string* field = currentField()) {
            *field = std::move(value);
        } else if (depth_ == 0) {
            wrongType("Text");
        }
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) topIsObject_ = true;
        return open("Objekt");
    }
    bool start_array(std::size_t) override { return open("Liste"); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string_view text = ex.what();
        // "[json.exception.parse_error.101] parse error at ..." without the tag
        if (text.starts_with('[')) {
            if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
        }
        syntaxError = Error(format("ungültiges JSON: %s", text));
        return false;
    }

private:
    // The field that the value now being read belongs to, if any.
    std::string* currentField() {
        if (depth_ != 1 || !topIsObject_) return nullptr;
        if (key_ == "server") return &config.Server;
        if (key_ == "deviceId") return &config.DeviceID;
        if (key_ == "secret") return &config.Secret;
        return nullptr;
    }

    void wrongType(std::string_view kind) {
        if (typeError) return;
        if (depth_ == 0) {
            typeError = Error(format("%s statt JSON-Objekt", kind));
        } else {
            typeError = Error(format("Schlüssel %q: %s statt Text", key_, kind));
        }
    }

    bool scalar(std::string_view kind) {
        if (depth_ == 0 || currentField() != nullptr) wrongType(kind);
        return true;
    }

    bool open(std::string_view kind) {
        if ((depth_ == 0 && kind != "Objekt") || currentField() != nullptr) wrongType(kind);
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool topIsObject_ = false;
    std::string key_;
};

}  // namespace

std::string marshalConfig(const DeviceConfig& config) {
    std::string out = "{\n  \"server\": ";
    appendJsonString(out, config.Server);
    out += ",\n  \"deviceId\": ";
    appendJsonString(out, config.DeviceID);
    out += ",\n  \"secret\": ";
    appendJsonString(out, config.Secret);
    out += "\n}";
    return out;
}

LoadedConfig parseConfig(std::string_view text) {
    ConfigReader reader;
    nlohmann::json::sax_parse(text, &reader);
    // A file that does not parse as a whole yields no values, even those read
    // before the fault: they may belong to a different, damaged record.
    if (reader.syntaxError) return {DeviceConfig{}, reader.syntaxError};
    return {std::move(reader.config), reader.typeError};
}

}  // namespace orlo
