#pragma once
// Strict standard base64: alphabet A-Z a-z 0-9 + /, no whitespace, length a
// multiple of four, at most two '=' and only at the end. Debian has no strict
// decoder (OpenSSL's skips whitespace and accepts unpadded tails), so this
// small one keeps the page's chunks to one unambiguous form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirano {

std::optional<std::string> base64Decode(std::string_view text);
// Decodes into `out` (cleared first); false on any deviation from the form above.
bool base64DecodeInto(std::string_view text, std::string& out);
std::string base64Encode(std::string_view bytes);

}  // namespace lirano
