// Where the program's DLLs come from. The setup runs elevated from the
// download folder, where anyone may have left a "userenv.dll": the loader
// would take it before the one in System32. Both the imports the loader
// resolves before main (through the load configuration's dependent load
// flags) and every later LoadLibrary (through the default directories) come
// from System32 only.
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "app/dll_search.hpp"

namespace orlo {

// IMAGE_LOAD_CONFIG_DIRECTORY64 as the loader reads it, up to the structured
// exception fields; the mingw headers lack the dependent load flags.
struct loadConfig64 {
    std::uint32_t Size;
    std::uint32_t TimeDateStamp;
    std::uint16_t MajorVersion;
    std::uint16_t MinorVersion;
    std::uint32_t GlobalFlagsClear;
    std::uint32_t GlobalFlagsSet;
    std::uint32_t CriticalSectionDefaultTimeout;
    std::uint64_t DeCommitFreeBlockThreshold;
    std::uint64_t DeCommitTotalFreeThreshold;
    std::uint64_t LockPrefixTable;
    std::uint64_t MaximumAllocationSize;
    std::uint64_t VirtualMemoryThreshold;
    std::uint64_t ProcessAffinityMask;
    std::uint32_t ProcessHeapFlags;
    std::uint16_t CSDVersion;
    std::uint16_t DependentLoadFlags;
    std::uint64_t EditList;
    std::uint64_t SecurityCookie;
    std::uint64_t SEHandlerTable;
    std::uint64_t SEHandlerCount;
};
static_assert(offsetof(loadConfig64, DependentLoadFlags) == 0x4e);
static_assert(sizeof(loadConfig64) == 0x70);

}  // namespace orlo

// The linker points the image's load configuration directory at this name.
extern "C" {
extern const orlo::loadConfig64 _load_config_used;
[[gnu::used]] const orlo::loadConfig64 _load_config_used = {
    .Size = sizeof(orlo::loadConfig64),
    .DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32,
};
}

namespace orlo {

void restrictDllSearch() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace orlo
