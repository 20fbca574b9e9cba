#include "web/PairedLyricsFile.h"

#include "support/UserFiles.h"

namespace lirano {

HttpRequest pairedLyricsRequest(const Url& source) {
    HttpRequest request;
    request.method = "GET";
    request.url = source.text();
    // The HTTP client keeps no cache, so every answer comes from the service.
    request.headers = {{"Accept", "application/x-lrc"}};
    request.timeoutSeconds = lyricslimits::timeoutSeconds;
    request.followRedirects = false;
    // One byte more than allowed, so an oversized body is seen as such.
    request.maximumBodyBytes = lyricslimits::bodyBytes + 1;
    return request;
}

bool acceptablePairedLyrics(const Result<HttpResponse>& answer, const Url& source) {
    if (!answer)
        return false;
    const HttpResponse& response = *answer;
    return response.url == source.text() && response.status == 200 && response.mimeType == "application/x-lrc" &&
           !response.body.empty() && response.body.size() <= lyricslimits::bodyBytes;
}

std::filesystem::path pairedLyricsDestination(const std::filesystem::path& audio) {
    std::filesystem::path lyrics = audio;
    lyrics.replace_extension("lrc");
    return lyrics;
}

Status writePairedLyrics(const std::string& body, const std::filesystem::path& destination) {
    // Lyrics never replace a file, even one the user saved there before.
    return createUserFile(SaveDestination{destination, ReplaceExisting::No}, body, "", ".lrc");
}

}  // namespace lirano
