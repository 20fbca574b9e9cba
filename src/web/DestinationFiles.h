#pragma once
// Putting a finished file at a place the user chose: a hidden sibling is
// written first, then moved into place in one step.
#include <filesystem>

#include "support/Result.h"

namespace lirano {

// Moves `from` to `to` in one step, failing when anything already exists at `to`.
Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` over `to` in one step (the previous file stays whole until then).
Status replaceWith(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lirano
