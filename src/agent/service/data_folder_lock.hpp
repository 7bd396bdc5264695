// The installation makes the data folder the administrators' alone, also
// when it existed before: anyone may create "OrloRemote" in ProgramData, and
// a folder a user made would stay his (an owner can always grant himself
// access again), with the device secret and the server address the service
// trusts inside.
#pragma once

#ifdef _WIN32

#include <filesystem>
#include <functional>

#include "base/error.hpp"

namespace orlo {

// Descriptors, in the system's text form, of the locked folder and files:
// owner Administrators, full access for the system account and the
// administrators only, nothing inherited from outside.
inline constexpr wchar_t LockedFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
inline constexpr wchar_t LockedFileSddl[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// What locking does to one entry; tests replace it where Wine keeps no
// access lists.
struct DataFolderLockSeams {
    // Gives the folder or file at `path` (never following a link) the
    // locked descriptor.
    std::function<Status(const std::filesystem::path& path, bool folder)> secure;
};

// Creates `dir` locked when it is missing; otherwise removes a link at its
// place (the link, never its target) and makes one, or locks the folder
// and everything below it. Links below are removed as links, never followed.
Status lockDataFolder(const std::filesystem::path& dir);
Status lockDataFolderWith(const std::filesystem::path& dir, const DataFolderLockSeams& seams);

}  // namespace orlo

#endif
