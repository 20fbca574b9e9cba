#include "FakeServices.h"

namespace lirano::testing {

Result<std::filesystem::path> FakeWorkspace::trash(const std::filesystem::path& item) {
    trashed.push_back(item);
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
