#pragma once
// Exchanges two directory entries in one atomic step, refusing a symbolic
// link anywhere on either path at the moment of the exchange.
#include <filesystem>

#include "support/Result.h"

namespace lirano {

// `first` and `second` must be absolute paths without ".", ".." or empty
// components. Their parent folders are opened without following any link
// (openat2 with RESOLVE_NO_SYMLINKS, or a link-refusing walk where openat2 is
// unavailable), each final entry must not itself be a link, and the two
// entries are swapped with renameat2(RENAME_EXCHANGE). A file system without
// support for the exchange fails (EINVAL); nothing is moved on any failure.
// Errors carry the domain "AtomicExchange" and the errno value as code.
Status exchangeEntries(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace lirano
