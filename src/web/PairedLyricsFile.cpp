#include "web/PairedLyricsFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/Uuid.h"
#include "web/DestinationFiles.h"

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
    const std::filesystem::path temporary = destination.parent_path() / (".lirano-" + randomUuid() + ".lrc");
    // The lyrics belong to the user like the song beside them: ordinary file
    // permissions, and never an existing file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail("NSPOSIXErrorDomain", errno, "cannot create " + temporary.string() + ": " + std::strerror(errno));
    bool ok = true;
    int err = 0;
    std::string_view rest(body);
    while (ok && !rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            err = n < 0 ? errno : EIO;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    Status result = ok ? moveWithoutReplacing(temporary, destination)
                       : Status(fail("NSPOSIXErrorDomain", err, "cannot write " + temporary.string() + ": " + std::strerror(err)));
    ::unlink(temporary.c_str());
    return result;
}

}  // namespace lirano
