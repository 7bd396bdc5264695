#include "agent/desktop/drop_files.hpp"

#include "base/utf.hpp"

namespace orlo {
namespace {

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void putUnit(std::vector<std::uint8_t>& out, char16_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
}

}  // namespace

Result<std::vector<std::uint8_t>> dropFilesBlock(const std::vector<std::string>& paths) {
    std::vector<std::uint8_t> out(dropFilesHeaderSize, 0);
    put32(out, 0, dropFilesHeaderSize);  // pFiles: the list starts right behind the header
    put32(out, 16, 1);                   // fWide: the names are UTF-16
    for (const std::string& path : paths) {
        auto units = toUtf16(path);
        if (!units) return std::unexpected(units.error());
        for (char16_t u : *units) putUnit(out, u);
        putUnit(out, 0);
    }
    putUnit(out, 0);
    return out;
}

}  // namespace orlo
