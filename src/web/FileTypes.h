#pragma once
// The file types the save panels know: a MIME type with its preferred
// file-name extension. Types without a preferred extension (generic data)
// leave a panel unrestricted.
#include <optional>
#include <string>

#include "platform/Panels.h"

namespace lirano {

// The type of a file-name extension (compared in lower case).
std::optional<FileType> fileTypeForExtension(const std::string& extension);
// The type of a MIME type (without parameters), when it has a preferred extension.
std::optional<FileType> fileTypeForMimeType(const std::string& mimeType);

}  // namespace lirano
