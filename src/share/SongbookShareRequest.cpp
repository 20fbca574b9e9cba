/*
 * Turns a message from the songbook page into a checked request, describes the one fetch that
 * request permits, and judges what comes back. The steps run in that order and share no state: the
 * accepted request carries the target, size and digest, from which the fetch is built and against
 * which the answer is compared. Each check that fails on the message gives the same error, so the
 * reply doesn't reveal which one it was.
 */
#include "share/SongbookShareRequest.h"

#include <regex>

#include "support/Sha256.h"
#include "web/PageText.h"

namespace lirano {
namespace {

tl::unexpected<Error> refused() { return fail("LiranoSongbook", 1, kSongbookRefusedText); }

// The length limit counts characters, not bytes, and a name without a usable count is refused. A
// name that differs from its own last path component is refused too. The extension is compared in
// lower case, so "Song.MP3" passes.
bool acceptableName(const std::string& name) {
    const auto count = characterCount(name);
    if (!count || *count > songbooklimits::nameCharacters || name.find('\0') != std::string::npos)
        return false;
    if (lastPathComponent(name) != name)
        return false;
    const std::string extension = asciiLowercase(pathExtension(name));
    return extension == "mp3" || extension == "wav";
}

}  // namespace

bool songbookSenderAccepted(const FrameInfo& frame, const std::optional<Url>& pageUrl) {
    if (!frame.isMainFrame)
        return false;
    if (!pageUrl || pageUrl->scheme() != "http" || pageUrl->host() != std::optional<std::string>("127.0.0.1"))
        return false;
    const SecurityOrigin& origin = frame.securityOrigin;
    return origin.protocol == "http" && origin.host == "127.0.0.1" && origin.port == pageUrl->port().value_or(80);
}

Result<SongbookShareRequest> acceptSongbookShareRequest(bool busy, const FrameInfo& frame,
                                                        const std::optional<Url>& pageUrl, const Json& body) {
    if (busy || !songbookSenderAccepted(frame, pageUrl))
        return refused();
    // The sender check has already refused an absent page address, so this dereference has a
    // value.
    const Url& page = *pageUrl;
    if (!body.is_object() || stringMember(body, "op") != std::optional<std::string>("share"))
        return refused();

    const auto reference = stringMember(body, "url");
    // A query or fragment is refused even when empty, which URL parsing might drop.
    if (!reference || reference->find_first_of("?#") != std::string::npos || reference->find('\0') != std::string::npos)
        return refused();
    const auto target = page.resolve(*reference);
    static const std::regex audioPath("^/api/songbook/exports/[a-f0-9-]{36}/audio$");
    // A reference may be absolute and bring its own scheme, host or port, so the resolved address
    // is compared with the page's, part by part.
    if (!target || target->scheme() != page.scheme() || target->host() != page.host() || target->port() != page.port() ||
        target->user() || target->password() || target->query() || target->fragment() ||
        !std::regex_search(target->path(), audioPath))
        return refused();

    const auto name = stringMember(body, "name");
    const auto bytes = integerMember(body, "bytes");
    const auto sha256 = stringMember(body, "sha256");
    const auto notice = stringMember(body, "notice");
    if (!name || !acceptableName(*name))
        return refused();
    if (!bytes || *bytes < 1 || *bytes > songbooklimits::audioBytes)
        return refused();
    if (!sha256 || !isDigestText(*sha256))
        return refused();
    // Measured in bytes, unlike the name; an empty notice is accepted, a missing one is not.
    if (!notice || notice->size() > songbooklimits::noticeBytes || !isValidUtf8(*notice))
        return refused();

    return SongbookShareRequest{page, *target, *name, *bytes, *sha256, *notice};
}

HttpRequest songbookAudioRequest(const SongbookShareRequest& request) {
    HttpRequest http;
    http.method = "GET";
    http.url = request.target.text();
    http.timeoutSeconds = songbooklimits::resourceTimeoutSeconds;
    http.idleTimeoutSeconds = songbooklimits::requestTimeoutSeconds;
    http.followRedirects = false;
    // A longer body could never verify; stop it at the declared size.
    http.maximumBodyBytes = static_cast<std::size_t>(request.bytes);
    return http;
}

bool verifiedSongbookAudio(const Result<HttpResponse>& answer, const SongbookShareRequest& request) {
    if (!answer)
        return false;
    const HttpResponse& response = *answer;
    // The cheap comparisons come first, so the digest is computed only for a body of the declared
    // length.
    if (response.body.empty() || static_cast<std::int64_t>(response.body.size()) != request.bytes)
        return false;
    if (response.status != 200 || response.url != request.target.text())
        return false;
    return Sha256::hexOf(response.body) == request.sha256;
}

}  // namespace lirano
