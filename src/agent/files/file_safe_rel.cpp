// The one way a name received from the technician becomes a path: the
// result always lies inside the folder it is joined to, on every platform.
#include <array>
#include <cctype>
#include <string>

#include "agent/files/file_transfer.hpp"
#include "base/path_utf8.hpp"
#include "base/format.hpp"

namespace orlo {
namespace {

constexpr std::string_view ForbiddenChars{":*?\"<>|\0", 8};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Windows opens a device for these names in every folder, whatever the
// extension ("nul.txt", "COM1.tar.gz"): a file written there would go to
// the device instead.
bool isDeviceName(std::string_view part) {
    std::string_view stem = part.substr(0, part.find('.'));
    // "CON .txt" is still the console.
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (equalsIgnoreCase(stem, device)) return true;
    }
    for (std::string_view prefix : {"COM", "LPT"}) {
        if (stem.size() < 4 || !equalsIgnoreCase(stem.substr(0, 3), prefix)) continue;
        const std::string_view number = stem.substr(3);
        if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
        // The superscript digits one to three count as well.
        if (number == "\u00b9" || number == "\u00b2" || number == "\u00b3") return true;
    }
    return false;
}

bool safePart(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find_first_of(ForbiddenChars) != std::string_view::npos) return false;
    // Windows strips these when it opens the name, so "a." would land on "a".
    if (part.back() == '.' || part.back() == ' ') return false;
    return !isDeviceName(part);
}

}  // namespace

Result<std::filesystem::path> safeRel(std::string_view name) {
    auto refused = [&] { return fail(errorf("ungültiger Dateiname %q", name)); };
    std::string slashed(name);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    if (slashed.empty() || slashed.front() == '/') return refused();

    std::filesystem::path rel;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = slashed.find('/', start);
        const std::string_view part =
            std::string_view(slashed).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!safePart(part)) return refused();
        rel /= pathFromUtf8(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return rel;
}

bool safeBatchID(std::string_view batch) {
    return batch.find_first_of(ForbiddenChars) == std::string_view::npos &&
           batch.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace orlo
