#pragma once
// Lower-casing for names that compare without regard to ASCII case (file
// extensions, media types); other bytes, UTF-8 among them, stay as they are.
#include <algorithm>
#include <string>

namespace lirano {

inline std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
    return text;
}

}  // namespace lirano
