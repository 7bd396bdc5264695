#include "base/format.hpp"

#include <charconv>
#include <cmath>

#include "base/utf.hpp"

namespace orlo {

namespace {

using Kind = FormatArg::Kind;

void appendUnsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void appendSigned(std::string& out, std::int64_t v) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// The shortest form that reads back as the same value; exponent form for very
// small or large magnitudes, as Go's %v prints a float64.
void appendFloat(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, res.ptr);
    const std::size_t e = sci.find('e');
    int exp = 0;
    const char* expBegin = sci.data() + e + 1;
    std::from_chars(expBegin + (*expBegin == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    if (exp < -4 || exp >= 6) {
        out += sci;
        return;
    }
    res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, res.ptr);
}

std::string_view kindName(Kind k) {
    switch (k) {
        case Kind::Text: return "string";
        case Kind::Signed: return "int";
        case Kind::Unsigned: return "uint";
        case Kind::Bool: return "bool";
        case Kind::Float: return "float64";
        case Kind::Err: return "error";
        case Kind::Duration: return "duration";
    }
    return "?";
}

// Appends `arg` as `verb` prints it; false when the verb does not fit.
bool appendValue(std::string& out, char32_t verb, const FormatArg& arg) {
    switch (arg.kind()) {
        case Kind::Text:
            if (verb == 's' || verb == 'v') out += arg.text();
            else if (verb == 'q') out += quote(arg.text());
            else return false;
            return true;
        case Kind::Signed:
            if (verb != 'd' && verb != 'v') return false;
            appendSigned(out, arg.asSigned());
            return true;
        case Kind::Unsigned:
            if (verb != 'd' && verb != 'v') return false;
            appendUnsigned(out, arg.asUnsigned());
            return true;
        case Kind::Bool:
            if (verb != 'v') return false;
            out += arg.asBool() ? "true" : "false";
            return true;
        case Kind::Float:
            if (verb != 'v') return false;
            appendFloat(out, arg.asFloat());
            return true;
        case Kind::Err:
            if (verb == 's' || verb == 'v' || verb == 'w') out += arg.asError().message();
            else if (verb == 'q') out += quote(arg.asError().message());
            else return false;
            return true;
        case Kind::Duration:
            if (verb == 's' || verb == 'v') out += formatDuration(arg.asDuration());
            else if (verb == 'q') out += quote(formatDuration(arg.asDuration()));
            else if (verb == 'd') appendSigned(out, arg.asDuration().count());
            else return false;
            return true;
    }
    return false;
}

// "string=abc", the form in which misplaced arguments are shown.
void appendTyped(std::string& out, const FormatArg& arg) {
    out += kindName(arg.kind());
    out += '=';
    appendValue(out, 'v', arg);
}

// Go's notion of a printable character: letters, marks, numbers, punctuation,
// symbols and the ASCII space. Refused here are the controls, format
// characters, separators, private-use areas and noncharacters; unassigned
// code points pass as printable.
bool isPrintable(char32_t r) {
    struct Range {
        char32_t lo, hi;
    };
    static constexpr Range notPrintable[] = {
        {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
        {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
        {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF are noncharacters
    for (const Range& range : notPrintable) {
        if (r < range.lo) return true;
        if (r <= range.hi) return false;
    }
    return true;
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
}

void appendFraction(std::string& out, std::uint64_t frac, int digits) {
    if (frac == 0) return;
    char buf[9];
    for (int i = digits - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    int end = digits;
    while (buf[end - 1] == '0') --end;
    out += '.';
    out.append(buf, end);
}

}  // namespace

std::string formatImpl(std::string_view fmt, std::span<const FormatArg> args, const Error** wrapped) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        const std::size_t pct = fmt.find('%', i);
        if (pct == std::string_view::npos) {
            out += fmt.substr(i);
            break;
        }
        out += fmt.substr(i, pct - i);
        if (pct + 1 == fmt.size()) {
            out += "%!(NOVERB)";
            break;
        }
        const DecodedRune verb = decodeUtf8(fmt.substr(pct + 1));
        const std::string_view verbText = fmt.substr(pct + 1, verb.size);
        i = pct + 1 + verb.size;
        if (verb.rune == '%') {
            out += '%';
            continue;
        }
        if (next == args.size()) {
            out += "%!";
            out += verbText;
            out += "(MISSING)";
            continue;
        }
        const FormatArg& arg = args[next++];
        if (appendValue(out, verb.rune, arg)) {
            if (verb.rune == 'w' && wrapped != nullptr && *wrapped == nullptr) *wrapped = &arg.asError();
            continue;
        }
        out += "%!";
        out += verbText;
        out += '(';
        appendTyped(out, arg);
        out += ')';
    }
    if (next < args.size()) {
        out += "%!(EXTRA ";
        for (std::size_t k = next; k < args.size(); ++k) {
            if (k > next) out += ", ";
            appendTyped(out, args[k]);
        }
        out += ')';
    }
    return out;
}

Error errorfImpl(std::string_view fmt, std::span<const FormatArg> args) {
    const Error* cause = nullptr;
    std::string text = formatImpl(fmt, args, &cause);
    if (cause != nullptr) return Error(std::move(text), *cause);
    return Error(std::move(text));
}

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const DecodedRune d = decodeUtf8(text);
        const std::string_view raw = text.substr(0, d.size);
        text.remove_prefix(d.size);
        const char32_t r = d.rune;
        if (r == ReplacementChar && d.size == 1) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(raw[0]), 2);
            continue;
        }
        if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
            continue;
        }
        if (isPrintable(r)) {
            out += raw;
            continue;
        }
        switch (r) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (r < ' ' || r == 0x7F) {
                    out += "\\x";
                    appendHex(out, r, 2);
                } else if (r < 0x10000) {
                    out += "\\u";
                    appendHex(out, r, 4);
                } else {
                    out += "\\U";
                    appendHex(out, r, 8);
                }
        }
    }
    out += '"';
    return out;
}

std::string formatDuration(std::chrono::nanoseconds d) {
    const std::int64_t ns = d.count();
    // Through the unsigned magnitude so that the most negative value works too.
    const std::uint64_t u = ns < 0 ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
    std::string out;
    if (ns < 0) out += '-';
    if (u == 0) return "0s";
    if (u < 1000) {
        appendUnsigned(out, u);
        out += "ns";
        return out;
    }
    if (u < 1'000'000) {
        appendUnsigned(out, u / 1000);
        appendFraction(out, u % 1000, 3);
        out += "\u00b5s";
        return out;
    }
    if (u < 1'000'000'000) {
        appendUnsigned(out, u / 1'000'000);
        appendFraction(out, u % 1'000'000, 6);
        out += "ms";
        return out;
    }
    const std::uint64_t secs = u / 1'000'000'000;
    const std::uint64_t mins = secs / 60;
    const std::uint64_t hours = mins / 60;
    if (hours > 0) {
        appendUnsigned(out, hours);
        out += 'h';
    }
    if (mins > 0) {
        appendUnsigned(out, mins % 60);
        out += 'm';
    }
    appendUnsigned(out, secs % 60);
    appendFraction(out, u % 1'000'000'000, 9);
    out += 's';
    return out;
}

}  // namespace orlo
