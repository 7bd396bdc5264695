// What OrloSupport.exe carries in its image for the Windows loader, read
// from the built file: the loader itself ignores some of it under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "service_test_support.hpp"

namespace orlo {
namespace {

// A PE32+ file read whole, with the few lookups these checks need.
class peImage {
public:
    explicit peImage(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        bytes_ = s.str();
    }

    template <class T>
    std::optional<T> at(std::size_t offset) const {
        if (offset + sizeof(T) > bytes_.size()) return std::nullopt;
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    // The file offset of the data directory `index` (address and size),
    // and of the address it names; none when absent or outside the file.
    std::optional<std::size_t> directory(int index, std::uint32_t* size = nullptr) const {
        const auto pe = at<std::uint32_t>(0x3c);
        if (!pe || at<std::uint32_t>(*pe) != 0x4550u) return std::nullopt;
        const std::size_t opt = *pe + 24;
        if (at<std::uint16_t>(opt) != 0x20bu) return std::nullopt;
        const auto rva = at<std::uint32_t>(opt + 112 + 8 * index);
        const auto length = at<std::uint32_t>(opt + 112 + 8 * index + 4);
        if (!rva || *rva == 0 || !length) return std::nullopt;
        if (size) *size = *length;
        const std::size_t table = opt + *at<std::uint16_t>(*pe + 20);
        for (unsigned i = 0; i < *at<std::uint16_t>(*pe + 6); ++i) {
            const std::size_t s = table + 40 * i;
            const auto start = at<std::uint32_t>(s + 12);
            const auto raw = at<std::uint32_t>(s + 16);
            const auto file = at<std::uint32_t>(s + 20);
            if (start && raw && file && *rva >= *start && *rva < *start + *raw) return *rva - *start + *file;
        }
        return std::nullopt;
    }

private:
    std::string bytes_;
};

// Imports the loader resolves before main come from System32 only, never
// from the folder the setup was downloaded to (LOAD_LIBRARY_SEARCH_SYSTEM32
// as the dependent load flags of the load configuration). Wine's loader
// does not apply them; Windows 10 1607 and later do.
TEST(ProgramImage, LoadConfigurationLimitsImportsToSystem32) {
    const peImage image(test::agentExe());
    std::uint32_t size = 0;
    const auto config = image.directory(10, &size);
    ASSERT_TRUE(config.has_value()) << "keine Ladekonfiguration in " << test::agentExe();
    ASSERT_GE(size, 0x50u);
    EXPECT_EQ(image.at<std::uint32_t>(*config), size);
    EXPECT_EQ(image.at<std::uint16_t>(*config + 0x4e), std::uint16_t{0x800});
}

// The application manifest Windows reads before the program starts: no
// elevation asked for by itself (the setup file's name would otherwise make
// Windows guess an installer and ask), a program for Windows 10 and 11,
// per-monitor DPI awareness and long paths. Wine reads only part of it, so
// the text is checked as the resource holds it.
TEST(ProgramImage, ManifestAsksForNoElevationAndDeclaresWindows10DpiAndLongPaths) {
    HMODULE image = LoadLibraryExW(test::agentExe().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "kein Manifest";
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(data, SizeofResource(image, found));
    FreeLibrary(image);
    for (const char* part : {R"(level="asInvoker")", R"(uiAccess="false")",
                             R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
                             ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>",
                             ">true</longPathAware>"}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace orlo
