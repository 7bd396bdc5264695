#include "util/peer_text.hpp"

namespace orlo::server {
namespace {

// The code point of the UTF-8 sequence at `s[i]` and its length; length 0
// for a malformed sequence (overlong forms and surrogates included).
std::pair<char32_t, std::size_t> decodeAt(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c < 0x80) return {c, 1};
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07, min = 0x10000;
    else return {0, 0};
    if (i + n > s.size()) return {0, 0};
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, n};
}

bool unwanted(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;  // C0, DEL, C1
    // Bidi marks, embeddings, overrides and isolates; line and paragraph
    // separators.
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

}  // namespace

std::string cleanPeerText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    for (std::size_t i = 0; i < text.size();) {
        auto [cp, n] = decodeAt(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        if (!unwanted(cp)) {
            if (out.size() + n > maxBytes) break;
            out.append(text.substr(i, n));
        }
        i += n;
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    out.erase(0, first);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

void cleanPeerTexts(Msg& m) {
    namespace lim = peer_text_limits;
    if (m.Info) {
        m.Info->Hostname = cleanPeerText(m.Info->Hostname, lim::hostname);
        m.Info->User = cleanPeerText(m.Info->User, lim::user);
        m.Info->OS = cleanPeerText(m.Info->OS, lim::os);
        m.Info->Version = cleanPeerText(m.Info->Version, lim::version);
    }
    m.Error = cleanPeerText(m.Error, lim::error);
}

}  // namespace orlo::server
