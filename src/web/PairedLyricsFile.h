#pragma once
// The lyrics saved beside a downloaded song: the request to the local
// service, the checks its answer must pass, and the write that never
// replaces a file already there.
#include <cstddef>
#include <filesystem>

#include "platform/HttpClient.h"
#include "support/Result.h"
#include "support/Url.h"

namespace lirano {

namespace lyricslimits {
inline constexpr std::size_t bodyBytes = 4194304;  // 4 MiB
inline constexpr double timeoutSeconds = 10;
}  // namespace lyricslimits

// GET with "Accept: application/x-lrc", 10 seconds, no redirects followed.
HttpRequest pairedLyricsRequest(const Url& source);

// True for a direct (not redirected) 200 answer of type "application/x-lrc"
// with 1 byte to 4 MiB of body.
bool acceptablePairedLyrics(const Result<HttpResponse>& answer, const Url& source);

// The song's destination with its extension replaced by "lrc".
std::filesystem::path pairedLyricsDestination(const std::filesystem::path& audio);

// Writes `body` to a new hidden sibling ".lirano-<UUID>.lrc" and moves it to
// `destination`, which must not exist yet. The sibling is gone afterwards
// whatever happened.
Status writePairedLyrics(const std::string& body, const std::filesystem::path& destination);

}  // namespace lirano
