// One download request through the curl tool: the next piece of at most
// 8 MiB (or the whole file) into a chunk file, checked against the expected
// Content-Range while it runs, then appended to the part file.
#include "runtime/NodeRuntime.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/ChildProcess.h"
#include "platform/SystemProxy.h"
#include "runtime/ChildWatch.h"
#include "support/Files.h"

namespace lirano {
namespace {

const std::filesystem::path curlTool = "/usr/bin/curl";
// Far above the headers of six responses (five redirects and the answer).
constexpr std::size_t headerDumpLimit = 4 * 1048576;

std::filesystem::path withExtension(const std::filesystem::path& file, const char* extension) {
    auto result = file;
    result += ".";
    result += extension;
    return result;
}

Error fileError(const char* what, const std::filesystem::path& file, int err) {
    return Error::make("NSPOSIXErrorDomain", err, std::string(what) + " " + file.string() + ": " + std::strerror(err));
}

bool hostCharacters(std::string_view host, bool ipv6) {
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '.' || (ipv6 ? c == ':' : (c == '-' || c == '_'))))
            return false;
    }
    return host.front() != '-' && host.front() != '.';
}

bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string downloadProgressText(std::int64_t received, std::int64_t total) {
    return "正在下载运行组件 " + std::to_string(received / 1048576) + " / " + std::to_string(total / 1048576) + " MB";
}

std::string retryWaitText(int seconds) {
    return "运行组件正在自动恢复，" + std::to_string(seconds) + " 秒后重试，无需点击继续。";
}

int retryDelaySeconds(int attempt) {
    if (attempt >= 6)
        return 180;
    return std::min(180, 10 << attempt);
}

// Runs on the provisioning thread.
std::optional<std::string> proxyArgumentFor(std::string_view answer) {
    while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\t'))
        answer.remove_prefix(1);
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\t' || answer.back() == '/'))
        answer.remove_suffix(1);
    if (const auto scheme = answer.find("://"); scheme != std::string_view::npos) {
        std::string name(answer.substr(0, scheme));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // Only an HTTP proxy is a proxy curl reaches for https the way the desktop means it.
        if (name != "http" && name != "https")
            return std::nullopt;
        answer.remove_prefix(scheme + 3);
    }
    // Credentials would show in the process list; such a proxy is not used.
    if (answer.find('@') != std::string_view::npos || answer.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string_view host, port;
    bool ipv6 = false;
    if (!answer.empty() && answer.front() == '[') {
        const auto close = answer.find(']');
        if (close == std::string_view::npos || close + 1 >= answer.size() || answer[close + 1] != ':')
            return std::nullopt;
        host = answer.substr(1, close - 1);
        port = answer.substr(close + 2);
        ipv6 = true;
    } else {
        const auto colon = answer.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = answer.substr(0, colon);
        port = answer.substr(colon + 1);
        ipv6 = host.find(':') != std::string_view::npos;
    }
    if (!hostCharacters(host, ipv6) || port.empty() || port.size() > 5)
        return std::nullopt;
    int number = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535)
        return std::nullopt;
    std::string hostText = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    return "http://" + hostText + ":" + std::to_string(number);
}

// Runs on the provisioning thread.
std::vector<std::string> NodeRuntime::proxyArguments(const std::string& url, bool& fromSystem) {
    fromSystem = false;
    if (systemProxyFailed_)
        return {"--noproxy", "*"};
    // curl reads these itself; the desktop setting must not override the user's shell.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        if (std::getenv(name))
            return {};
    if (!environment_.proxy)
        return {};
    auto answer = environment_.proxy->httpsProxy(url);
    if (!answer)
        return {};
    auto argument = proxyArgumentFor(*answer);
    if (!argument)
        return {};
    fromSystem = true;
    return {"--proxy", *argument};
}

// Runs on the provisioning thread.
Result<int> NodeRuntime::range(const std::string& url, const std::filesystem::path& part, std::int64_t bytes,
                               RangeSpan span, const Progress& progress) {
    const bool whole = span == RangeSpan::WholeFile;
    const std::int64_t start = whole ? 0 : size(part);
    std::int64_t end = whole ? bytes - 1 : std::min(start + pieceBytes - 1, bytes - 1);
    if (bytes <= 0 || start > end)
        return 0;
    const auto chunk = withExtension(part, "chunk");
    // A crash may have left the body of an earlier request (and, from earlier
    // versions, its header dump); neither may be read as this one's.
    removeQuietly(chunk);
    removeQuietly(withExtension(part, "headers"));
    struct Cleanup {
        std::filesystem::path file;
        ~Cleanup() { removeQuietly(file); }
    } cleanup{chunk};

    const std::string expectedRange =
        "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(bytes);
    std::vector<std::string> arguments = {
        "--silent", "--show-error", "--fail", "--location", "--suppress-connect-headers", "--max-redirs", "5",
        "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20", "--max-time", "180",
        "--speed-limit", "16384", "--speed-time", "30", "--header", "Accept-Encoding: identity",
        "--max-filesize", std::to_string(bytes), "--dump-header", "-", "--output", chunk.string()};
    bool proxyFromSystem = false;
    for (auto& argument : proxyArguments(url, proxyFromSystem))
        arguments.push_back(std::move(argument));
    if (!whole) {
        arguments.push_back("--range");
        arguments.push_back(std::to_string(start) + "-" + std::to_string(end));
    }
    arguments.push_back(url);

    // The most a good answer can carry: the range, or from byte 0 the whole file.
    const std::int64_t largestChunk = start == 0 ? bytes : end - start + 1;
    // One byte more than that can reach the disk, and only so the excess shows.
    // The limit holds for every file curl writes, so the headers come through
    // its standard output (a pipe, which the limit leaves alone): in a file
    // they would count against it, and a piece smaller than its headers, or
    // behind redirects, could never arrive. The collected dump is bounded
    // instead, so a source whose headers never end cannot grow memory.
    auto started = launchTool(curlTool, arguments, static_cast<std::uint64_t>(largestChunk) + 1, headerDumpLimit);
    if (!started)
        return tl::unexpected(started.error());
    const auto watch = *started;
    while (!watch->waitFor(std::chrono::seconds(0))) {
        if (isCancelled()) {
            watch->stop();
            break;
        }
        const auto early = parseHeaderDump(watch->outputSoFar());
        const auto field = early.fields.find("content-range");
        // Wrong bytes, the whole file from byte 0 again, or more bytes than the
        // answer announced: nothing of it is kept, so stop at once.
        if ((early.status == 206 && (field == early.fields.end() || field->second != expectedRange)) ||
            (early.status == 200 && start > 0) || size(chunk) > (early.status == 206 ? end - start + 1 : largestChunk) ||
            watch->overflowed()) {
            watch->stop();
            break;
        }
        if (progress)
            progress(downloadProgressText(size(chunk) + start, bytes));
        if (watch->waitFor(std::chrono::milliseconds(250)))
            break;
    }
    finish(watch->child);

    // Complete: the end is reported only after the output pipe reached its end.
    const auto dump = parseHeaderDump(watch->outputSoFar());
    const auto field = dump.fields.find("content-range");
    bool usable = false;
    bool rangeFault = false;
    if (dump.status == 200 && start == 0) {
        usable = true;
        end = bytes - 1;  // a whole-file answer to a request from byte 0 is as good
    } else if (dump.status == 206 && field != dump.fields.end() && field->second == expectedRange) {
        usable = true;
    } else if (dump.status == 206) {
        rangeFault = true;
    }
    const std::int64_t received = size(chunk);
    // A body longer than its range is a faulty source, however right its headers look.
    if (usable && received > end - start + 1) {
        usable = false;
        rangeFault = true;
    }
    // Kept even when curl failed: a transfer cut short still keeps its bytes.
    if (usable && received > 0)
        if (auto appended = append(chunk, part); !appended)
            return tl::unexpected(appended.error());
    if (isCancelled())
        return cancelled();
    const int exitStatus = watch->status;
    if (!usable && !systemProxyFailed_ && proxyFromSystem && (exitStatus == 5 || exitStatus == 7 || exitStatus == 28)) {
        // The desktop's proxy cannot be reached: give it up for this provisioner and go direct.
        systemProxyFailed_ = true;
        removeQuietly(chunk);
        return range(url, part, bytes, span, progress);
    }
    if ((dump.status == 200 && start > 0) || rangeFault)
        return -1;
    int result = dump.status >= 400 ? dump.status : 0;
    if (usable && exitStatus == 0 && size(part) == end + 1)
        result = 200;
    return result;
}

// Runs on the provisioning thread.
Status NodeRuntime::append(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return tl::unexpected(fileError("cannot open", source, errno));
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return tl::unexpected(fileError("cannot open", destination, err));
    }
    Status result;
    if (::lseek(out, 0, SEEK_END) < 0)
        result = tl::unexpected(fileError("cannot seek in", destination, errno));
    auto block = std::make_unique<char[]>(blockBytes);
    while (result) {
        const ssize_t n = ::read(in, block.get(), blockBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = tl::unexpected(fileError("cannot read", source, errno));
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, block.get(), static_cast<std::size_t>(n)))
            result = tl::unexpected(fileError("cannot write", destination, errno));
    }
    if (result && ::fsync(out) != 0)
        result = tl::unexpected(fileError("cannot sync", destination, errno));
    ::close(out);
    ::close(in);
    return result;
}

}  // namespace lirano
