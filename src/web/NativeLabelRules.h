#pragma once
// The page's own wording for native panels and notices: attributes of its
// document element, read by one script, taken all together or not at all.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Json.h"
#include "support/Result.h"

namespace lirano {

namespace labels {
inline constexpr std::size_t maximumCharacters = 256;

// The attributes the shell reads, with its own fallback texts.
struct Label {
    const char* attribute;
    const char* chinese;
    const char* english;
};
inline constexpr Label saveFile{"data-native-save-file", "保存文件", "Save file"};
inline constexpr Label lyricsSaveFailed{"data-native-lyrics-save-failed", "MP3 已保存，同步歌词未能保存",
                                        "MP3 saved. Synced lyrics could not be saved."};
inline constexpr Label lyricsSaveHelp{"data-native-lyrics-save-help", "请检查保存位置，或返回分享页面单独下载歌词。",
                                      "Check the save location or return to the share page to download the lyrics separately."};
inline constexpr Label close{"data-native-close", "关闭", "Close"};

inline const char* fallback(const Label& label, bool systemUsesChinese) {
    return systemUsesChinese ? label.chinese : label.english;
}
}  // namespace labels

// "[document.documentElement.getAttribute('A'),…]" for fixed attribute names.
std::string nativeLabelScript(const std::vector<std::string>& attributes);

// One label is acceptable when, trimmed of spaces and tabs, it is not empty,
// when it has at most 256 characters untrimmed, and when it holds no control
// or format character (which could hide or reorder text in a panel).
bool acceptableNativeLabel(std::string_view label);

// The page's labels exactly as they came, when the evaluation gave a list of
// `count` acceptable texts; nothing otherwise (the caller then uses all its
// fallbacks).
std::optional<std::vector<std::string>> acceptedNativeLabels(const Result<Json>& evaluation, std::size_t count);

}  // namespace lirano
