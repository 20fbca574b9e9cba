#pragma once
// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lirano {

// Reads the scalar value at `at` and moves past it; false on malformed input
// (then `at` is unchanged). `at` must be inside `text`.
bool nextScalar(std::string_view text, std::size_t& at, std::uint32_t& value);
// The number of scalar values, or nothing when the text is not UTF-8.
std::optional<std::size_t> scalarCount(std::string_view text);

}  // namespace lirano
