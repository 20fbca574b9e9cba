#pragma once
// Random UUIDs in the canonical upper-case form the system writes everywhere,
// and parsing that accepts either case (pages send lower case).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lirano {

using UuidBytes = std::array<std::uint8_t, 16>;

std::string randomUuid();
std::optional<UuidBytes> parseUuid(std::string_view text);
std::string uuidText(const UuidBytes& bytes);

}  // namespace lirano
