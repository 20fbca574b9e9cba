#pragma once
// Digests of the files the runtime check reads first, taken ahead on a
// thread of their own while the program is still starting: hashing the
// Node.js executable (some 100 MB) is most of a returning user's runtime
// check, and nothing needs the window for it. The check takes a digest
// taken ahead only for the very file it opens, unchanged since.
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace lirano {

class DigestAhead {
public:
    // Any thread: starts hashing `file` on a new thread, once per path.
    static void start(const std::filesystem::path& file);
    // Any thread: the digest taken ahead of `file`, once, when it was taken
    // for this path of the same file as `opened` describes (device, inode,
    // size, modification and status change times, which every write moves)
    // and the file did not change while it was read. Waits for a digest
    // still being taken; nothing when none was started or it failed.
    static std::optional<std::string> take(const std::filesystem::path& file, const struct stat& opened);
};

}  // namespace lirano
