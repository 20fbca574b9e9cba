#pragma once
// Small text rules for values that arrive from the page: UTF-8 validity,
// character counts, and file-name parts read the way the save panels and the
// share folder read them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lirano {

// True for well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);
// The number of Unicode scalar values; nothing when the text is not valid UTF-8.
std::optional<std::size_t> characterCount(std::string_view text);
// The last component of `text` read as a file path: trailing slashes are
// dropped ("a/b/" is "b"), a text of slashes only is "/", the empty text is "".
std::string lastPathComponent(std::string_view text);
// The extension of the last component, without the dot; "" when there is none.
// A leading dot starts a hidden name, not an extension (".mp3" has none).
std::string pathExtension(std::string_view text);
std::string asciiLowercase(std::string_view text);
// The first `count` characters (scalar values), never cutting a multi-byte sequence.
std::string prefixCharacters(std::string_view text, std::size_t count);
// True when the text holds a C0 control character or DEL.
bool hasControlCharacter(std::string_view text);

}  // namespace lirano
