#include "base/system_proc_windows.hpp"

namespace orlo {

void* systemProc(const wchar_t* dll, const char* name) {
    // Only from the system directory, so that a planted DLL next to the
    // program or in the current directory is never loaded.
    HMODULE module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace orlo
