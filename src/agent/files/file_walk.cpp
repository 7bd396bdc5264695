// Folder listings, walks and removal over entryInfo, which never follows a
// link: the same code for every platform.
#include <algorithm>
#include <system_error>

#include "agent/files/file_io.hpp"
#include "agent/files/session_user.hpp"
#include "base/path_utf8.hpp"
#include "base/format.hpp"

namespace orlo {

Result<std::vector<std::string>> listNames(const std::filesystem::path& dir) {
    sessionUserScope user;
    if (!user.status()) return fail(user.status().error());
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return fail(errorf("Ordner lesen: %s", ec.message()));
    std::vector<std::string> names;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        names.push_back(utf8Path(it->path().filename()));
    }
    if (ec) return fail(errorf("Ordner lesen: %s", ec.message()));
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const std::filesystem::path& path) {
    auto info = entryInfo(path);
    if (info && info->kind == EntryInfo::Kind::Directory) {
        if (auto names = listNames(path)) {
            for (const std::string& name : *names) removeTree(path / pathFromUtf8(name));
        }
    }
    (void)removeEntry(path);
}

namespace {

bool walkFrom(const std::filesystem::path& path, const std::string& name,
              const std::function<bool(const WalkEntry&)>& visit) {
    WalkEntry entry{path, name, entryInfo(path)};
    std::vector<std::string> children;
    const bool isDir = entry.info && entry.info->kind == EntryInfo::Kind::Directory;
    if (isDir) {
        if (auto names = listNames(path)) children = std::move(*names);
        entry.hasEntries = !children.empty();
    }
    if (!visit(entry)) return false;
    for (const std::string& child : children) {
        if (!walkFrom(path / pathFromUtf8(child), name + "/" + child, visit)) return false;
    }
    return true;
}

}  // namespace

bool walkTree(const std::filesystem::path& start, const std::function<bool(const WalkEntry&)>& visit) {
    std::filesystem::path from = start;
    // "C:\Bilder\" names the folder Bilder, as "C:\Bilder" does.
    while (!from.has_filename() && from.has_relative_path()) from = from.parent_path();
    return walkFrom(from, lastElement(from), visit);
}

std::string lastElement(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!p.has_filename()) return utf8Path(p);  // a root such as "C:\" or "/"
    return utf8Path(p.filename());
}

}  // namespace orlo
