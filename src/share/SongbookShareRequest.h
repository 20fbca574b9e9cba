#pragma once
// The songbook channel's share request and the checks it must pass before
// anything is fetched, and the checks the fetched audio must pass before
// anything is written. Every refusal has one reply text.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/HttpClient.h"
#include "platform/WebView.h"
#include "support/Json.h"
#include "support/Result.h"
#include "support/Url.h"

namespace lirano {

namespace songbooklimits {
inline constexpr std::size_t nameCharacters = 160;
inline constexpr std::int64_t audioBytes = 209715200;  // 200 MiB
inline constexpr std::size_t noticeBytes = 32768;
inline constexpr double requestTimeoutSeconds = 30;
inline constexpr double resourceTimeoutSeconds = 60;
}  // namespace songbooklimits

inline constexpr const char* kSongbookRefusedText = "请选择此窗口已准备好的本机分享文件。";
inline constexpr const char* kSongbookWindowClosedText = "窗口已关闭。";
inline constexpr const char* kSongbookUnverifiedText = "本机文件校验未完成，请重新准备分享文件。";
inline constexpr const char* kSongbookNotPreparedText = "系统分享未准备完成，原文件保留，可直接下载分享。";
inline constexpr const char* kSongbookLicenseFileName = "SOURCE-LICENSE.txt";

struct SongbookShareRequest {
    Url page;    // the page address at acceptance
    Url target;  // the audio's absolute address on the page's origin
    std::string name;
    std::int64_t bytes = 0;
    std::string sha256;
    std::string notice;
};

// The sender checks alone: the main frame, a page on http://127.0.0.1 and
// the frame's origin on the page's port.
bool songbookSenderAccepted(const FrameInfo& frame, const std::optional<Url>& pageUrl);

// Checks, in order: not busy, the main frame, a page on http://127.0.0.1,
// the frame's origin on the page's port, then the body. The error's
// description is the reply text.
Result<SongbookShareRequest> acceptSongbookShareRequest(bool busy, const FrameInfo& frame,
                                                        const std::optional<Url>& pageUrl, const Json& body);

// The fetch of the target: a plain GET, redirects answered as they are, the
// body capped at the declared size, ended by a 30-second stall or after 60
// seconds in all.
HttpRequest songbookAudioRequest(const SongbookShareRequest& request);

// The answer is exactly the declared audio: no transport error, status 200
// from the target itself, the declared length and digest (one pass over the bytes).
bool verifiedSongbookAudio(const Result<HttpResponse>& answer, const SongbookShareRequest& request);

}  // namespace lirano
