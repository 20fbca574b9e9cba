#pragma once
// What the uninstall screen shows while the removal process runs: the end of
// its log, the latest progress report in it, the stage that report belongs
// to, the removed amount and a running clock.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MainQueue.h"
#include "support/Json.h"

namespace lirano {

// The most of the log that one refresh reads, whatever the log's size.
inline constexpr std::size_t kUninstallLogTailBytes = 524288;
inline constexpr std::string_view kStatusLinePrefix = "LIRANO_DESKTOP ";

// The last `window` bytes of the file decoded as UTF-8 (invalid sequences
// become U+FFFD); the empty text on any failure. Any thread.
std::string readLogTail(const std::filesystem::path& file, std::size_t window = kUninstallLogTailBytes);

// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

// Every status line's JSON object in the text, in order. Lines without the
// prefix, cut lines and anything that is not one JSON object are skipped.
std::vector<Json> statusMessagesIn(std::string_view text);

// The last "uninstall_progress" message of the text, or `previous` when there is none.
Json latestUninstallProgress(std::string_view text, Json previous);

// Stage of the three-stage uninstall list for a progress message.
int uninstallStage(const Json& progress);

// A byte count in decimal units the way the platform writes file sizes:
// "Zero KB", "1 byte", "999 bytes", "12 KB", "1.5 MB", "2.25 GB".
std::string formatFileByteCount(long long bytes);

// "已用时 M分S秒 · 请保持窗口打开" for whole seconds (negative counts as 0).
std::string uninstallClockLine(long long seconds);

struct UninstallDisplay {
    std::string text;
    int stage = 0;
};

// The screen for the latest progress message after `elapsed` time.
UninstallDisplay uninstallDisplay(const Json& progress, Seconds elapsed);

}  // namespace lirano
