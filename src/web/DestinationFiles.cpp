/*
 * Gives a finished file its final name through the kernel's rename and link calls, so no data is
 * copied and both paths must be on one file system.
 */
#include "web/DestinationFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lirano {
namespace {

tl::unexpected<Error> moveError(const char* what, const std::filesystem::path& path, int err) {
    return fail("NSPOSIXErrorDomain", err, std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL and ENOSYS mean the flag or the call is unsupported here; any other error, such as
    // EEXIST for a taken name, is final and skips the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return moveError("cannot move to", to, errno);
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return moveError("cannot move to", to, errno);
    ::unlink(from.c_str());
    return {};
}

Status replaceWith(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return moveError("cannot replace", to, errno);
    return {};
}

}  // namespace lirano
