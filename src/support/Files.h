#pragma once
// File helpers with the system's modes: private folders 0700, private files
// 0600, and replacement through a temporary sibling so a reader never sees a
// half-written file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/Result.h"

namespace lirano {

namespace fs = std::filesystem;

// Creates one folder with mode 0700 (parents must exist; an existing entry fails).
Status createPrivateDirectory(const fs::path& path);
// Creates the folder and missing parents, each new one 0700.
Status createPrivateDirectories(const fs::path& path);
// Creates (or truncates) a file with mode 0600 and writes `contents`.
Status writePrivateFile(const fs::path& path, std::string_view contents);
// Writes `contents` to a 0600 temporary sibling, flushes it and renames it over `path`.
Status writeFileAtomically(const fs::path& path, std::string_view contents);
// The whole file; nothing when it cannot be read. `limit` caps what is read.
std::optional<std::string> readWholeFile(const fs::path& path, std::size_t limit = SIZE_MAX);
// Reads an open descriptor to its end or to `limit` bytes, in one buffer sized
// from the file's current length (a growing file is still read to its end).
std::optional<std::string> readAllFrom(int fd, std::size_t limit = SIZE_MAX);
// A new private folder "lirano-<purpose>-<UUID>" in `parent`.
Result<fs::path> createPrivateWorkFolder(const fs::path& parent, std::string_view purpose);
// $TMPDIR, else /tmp.
fs::path temporaryDirectory();
// Removes a tree, ignoring every failure (clean-up steps never decide anything).
void removeQuietly(const fs::path& path);

}  // namespace lirano
