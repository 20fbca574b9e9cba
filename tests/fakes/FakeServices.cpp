/*
 * Decides whether an item may be trashed and, if so, really renames it into the test's folder.
 */
#include "FakeServices.h"

#include <algorithm>

namespace lirano::testing {

bool FakeWorkspace::canMoveToTrash(const std::filesystem::path& item) const {
    // Paths are compared as written, so a file inside a listed folder does not match.
    return std::find(systemItems.begin(), systemItems.end(), item) == systemItems.end();
}

Result<std::filesystem::path> FakeWorkspace::trash(const std::filesystem::path& item) {
    // Recorded before the checks, so refused attempts are listed too.
    trashed.push_back(item);
    if (!canMoveToTrash(item))
        return fail("NSCocoaErrorDomain", 513, "the item belongs to the system");
    if (!trashFolder)
        return fail("NSCocoaErrorDomain", 513, "the Trash is not available");
    std::error_code ec;
    const auto target = *trashFolder / item.filename();
    std::filesystem::rename(item, target, ec);
    if (ec)
        return fail("NSPOSIXErrorDomain", ec.value(), ec.message());
    return target;
}

}  // namespace lirano::testing
