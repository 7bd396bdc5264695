// Files and folders that only their owner may reach, for data such as the
// device secret. On Linux folders get mode 0700 and files 0600; on Windows
// a folder or file made here lets only its creator, the system account and
// the administrators in, whatever the folder around it allows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orlo {

// The whole content of `file`.
Result<std::string> readWholeFile(const std::filesystem::path& file);

// Creates `dir` and its missing parents for their owner only; folders that
// exist already are left as they are.
Status createPrivateDirectories(const std::filesystem::path& dir);

// Gives `file` the content `content`, created for its owner only. The content
// goes to a temporary file beside it first, which then replaces `file` in one
// step: readers see the old or the new content, never a truncated one, even
// when the process dies halfway.
Status writePrivateFile(const std::filesystem::path& file, std::string_view content);

#ifdef _WIN32
// The security descriptors, in the system's text form, that a private folder
// and a private file of the user `userSid` ("S-1-5-21-…") are made with.
std::wstring privateFolderSddl(std::wstring_view userSid);
std::wstring privateFileSddl(std::wstring_view userSid);
#endif

// The temporary sibling that writePrivateFile uses for `file`; `pid` and
// `attempt` keep concurrent writers apart.
std::filesystem::path tempSibling(const std::filesystem::path& file, unsigned long pid, unsigned attempt);

}  // namespace orlo
