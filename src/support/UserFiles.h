#pragma once
// Files the user owns: exports, downloads and lyrics at places the user
// chose. Every flow touches them only through these operations, so each gets
// the same guarantees:
// - the data is complete in a hidden sibling ".lirano-…" in the
//   destination's folder before it takes the destination's name, in one
//   step, and flushed to disk first whenever it replaces a file;
// - a new file never replaces anything that appeared meanwhile, and gets
//   exactly what any new file in that folder gets: the folder's group where
//   it is setgid, its default ACL, and the mode that ACL or the umask gives;
// - an existing file is replaced only when the user confirmed that very name,
//   and the new file keeps its permission bits, its ACL and, where the system
//   allows, its owner and group;
// - only hidden siblings this program made are ever removed.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "support/Result.h"

namespace lirano {

// Whether the user agreed to replace the file that had the destination's
// name when they answered.
enum class ReplaceExisting { No, Confirmed };

// A place the user chose for a file.
struct SaveDestination {
    std::filesystem::path path;
    ReplaceExisting replace = ReplaceExisting::No;
    friend bool operator==(const SaveDestination&, const SaveDestination&) = default;
};

// 0666 less the process's umask.
mode_t newDocumentMode();

// ".lirano-<purpose>-<UUID><suffix>" (".lirano-<UUID><suffix>" without a
// purpose) in the destination's folder.
std::filesystem::path hiddenSibling(const std::filesystem::path& destination, std::string_view purpose,
                                    std::string_view suffix = {});

// Writes `contents` to a new hidden sibling and puts it at the destination.
Status createUserFile(const SaveDestination& destination, std::string_view contents, std::string_view purpose,
                      std::string_view suffix = {});

// Puts the first `bytes` bytes of the private file `source` at the
// destination. The sibling is a copy made in the destination's folder, or a
// hard link to `source` where that gives the same file: both share a file
// system, the folder gives new files `source`'s group and no ACL, and
// `source` holds exactly `bytes`; a link's mode is set only after its length
// was checked. A source shorter than `bytes` is never saved.
Status saveUserFileFrom(const std::filesystem::path& source, std::int64_t bytes, const SaveDestination& destination,
                        std::string_view purpose);

// Puts `staged`, a complete hidden sibling of the destination written by
// someone else for this program (a download engine), at the destination.
// It is flushed first only when it replaces a file. `staged` is gone
// afterwards whatever happened.
Status placeUserFile(const std::filesystem::path& staged, const SaveDestination& destination);

// Removes a hidden sibling this program made (a name starting ".lirano-");
// any other path is left alone. Failures are ignored.
void removeCreatedFile(const std::filesystem::path& path);

}  // namespace lirano
