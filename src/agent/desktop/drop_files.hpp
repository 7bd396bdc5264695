// The clipboard's file-list format: a DROPFILES header followed by the paths
// as UTF-16, each ending in a NUL unit, and one more NUL unit at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orlo {

// Size of the DROPFILES header: pFiles, the point (x, y), fNC and fWide,
// four bytes each.
inline constexpr std::size_t dropFilesHeaderSize = 20;

// The block for CF_HDROP with wide names and the list right behind the
// header. Fails with the conversion's error when a path holds a NUL.
Result<std::vector<std::uint8_t>> dropFilesBlock(const std::vector<std::string>& paths);

}  // namespace orlo
