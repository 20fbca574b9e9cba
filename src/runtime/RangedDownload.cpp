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
#include "support/Uuid.h"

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

namespace {

// One piece of a request: its bytes, its chunk file and the Content-Range a correct answer names.
struct Piece {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::filesystem::path chunk;
    std::string expectedRange;
};

// The text curl writes after each transfer of a chain, with its exit code.
// The random word keeps a source's headers from passing for it.
struct EndMarker {
    std::string word = "\nlirano-end-" + randomUuid() + " ";

    // The completed transfers' dumps and exit codes, then the running one's dump.
    std::pair<std::vector<std::pair<std::string, int>>, std::string> split(const std::string& output) const {
        std::vector<std::pair<std::string, int>> done;
        std::size_t from = 0;
        while (true) {
            const auto at = output.find(word, from);
            if (at == std::string::npos)
                break;
            const auto lineEnd = output.find('\n', at + word.size());
            if (lineEnd == std::string::npos)
                break;
            int code = -1;
            try {
                code = std::stoi(output.substr(at + word.size(), lineEnd - at - word.size()));
            } catch (...) {
            }
            done.emplace_back(output.substr(from, at - from), code);
            from = lineEnd + 1;
        }
        return {std::move(done), output.substr(from)};
    }
};

}  // namespace

// Runs on the provisioning thread.
Result<int> NodeRuntime::range(const std::string& url, const std::filesystem::path& part, std::int64_t bytes,
                               RangeSpan span, const Progress& progress) {
    const bool whole = span == RangeSpan::WholeFile;
    const std::int64_t first = whole ? 0 : size(part);
    if (bytes <= 0 || first > bytes - 1)
        return 0;
    // From byte 0 the answer may be the whole file: that request goes alone.
    // Later pieces follow one another over one connection of one curl, each
    // checked and appended as soon as it is complete.
    const bool chained = span == RangeSpan::RemainingPieces && first > 0;
    std::vector<Piece> pieces;
    for (std::int64_t start = first; start <= bytes - 1; start += pieceBytes) {
        Piece piece;
        piece.start = start;
        piece.end = whole ? bytes - 1 : std::min(start + pieceBytes - 1, bytes - 1);
        piece.chunk = chained ? withExtension(part, ("chunk-" + std::to_string(start)).c_str()) : withExtension(part, "chunk");
        piece.expectedRange = "bytes " + std::to_string(piece.start) + "-" + std::to_string(piece.end) + "/" +
                              std::to_string(bytes);
        pieces.push_back(std::move(piece));
        if (!chained)
            break;
    }
    // A crash may have left the body of an earlier request (and, from earlier
    // versions, its header dump); neither may be read as this one's.
    removeQuietly(withExtension(part, "headers"));
    for (const auto& piece : pieces)
        removeQuietly(piece.chunk);
    struct Cleanup {
        const std::vector<Piece>& pieces;
        ~Cleanup() {
            for (const auto& piece : pieces)
                removeQuietly(piece.chunk);
        }
    } cleanup{pieces};

    const EndMarker marker;
    bool proxyFromSystem = false;
    const auto proxy = proxyArguments(url, proxyFromSystem);
    std::vector<std::string> arguments;
    if (chained)
        arguments.push_back("--fail-early");  // a failed piece ends the chain
    for (const auto& piece : pieces) {
        if (&piece != &pieces.front())
            arguments.push_back("--next");
        for (const char* argument :
             {"--silent", "--show-error", "--fail", "--location", "--suppress-connect-headers", "--max-redirs", "5",
              "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20", "--max-time", "180",
              "--speed-limit", "16384", "--speed-time", "30", "--header", "Accept-Encoding: identity"})
            arguments.push_back(argument);
        arguments.insert(arguments.end(), {"--max-filesize", std::to_string(bytes), "--dump-header", "-", "--output",
                                           piece.chunk.string()});
        if (chained)
            arguments.insert(arguments.end(), {"--write-out", marker.word + "%{exitcode}\n"});
        arguments.insert(arguments.end(), proxy.begin(), proxy.end());
        if (!whole)
            arguments.insert(arguments.end(),
                             {"--range", std::to_string(piece.start) + "-" + std::to_string(piece.end)});
        arguments.push_back(url);
    }

    // The most a good answer can carry: the range, or from byte 0 the whole file.
    const std::int64_t largestChunk = first == 0 ? bytes : pieces.front().end - pieces.front().start + 1;
    // One byte more than that can reach the disk, and only so the excess shows.
    // The limit holds for every file curl writes, so the headers come through
    // its standard output (a pipe, which the limit leaves alone): in a file
    // they would count against it, and a piece smaller than its headers, or
    // behind redirects, could never arrive. The collected dump is bounded
    // instead, so a source whose headers never end cannot grow memory.
    auto started = launchTool(curlTool, arguments, static_cast<std::uint64_t>(largestChunk) + 1, headerDumpLimit);
    if (!started)
        return fail(started.error());
    const auto watch = *started;

    // Settles one piece once its transfer has ended: whether it was usable,
    // whether it was a range fault, and its bytes appended when usable.
    struct Outcome {
        HeaderDump dump;
        bool usable = false;
        bool rangeFault = false;
        int exitStatus = -1;
        std::int64_t end = 0;
    };
    const auto settle = [&](const Piece& piece, const std::string& dumpText, int exitStatus) -> Result<Outcome> {
        Outcome outcome;
        outcome.dump = parseHeaderDump(dumpText);
        outcome.exitStatus = exitStatus;
        outcome.end = piece.end;
        const auto field = outcome.dump.fields.find("content-range");
        if (outcome.dump.status == 200 && piece.start == 0) {
            outcome.usable = true;
            outcome.end = bytes - 1;  // a whole-file answer to a request from byte 0 is as good
        } else if (outcome.dump.status == 206 && field != outcome.dump.fields.end() &&
                   field->second == piece.expectedRange) {
            outcome.usable = true;
        } else if (outcome.dump.status == 206) {
            outcome.rangeFault = true;
        }
        const std::int64_t received = size(piece.chunk);
        // A body longer than its range is a faulty source, however right its headers look.
        if (outcome.usable && received > outcome.end - piece.start + 1) {
            outcome.usable = false;
            outcome.rangeFault = true;
        }
        // Kept even when curl failed: a transfer cut short still keeps its bytes.
        if (outcome.usable && received > 0)
            if (auto appended = append(piece.chunk, part); !appended)
                return fail(appended.error());
        removeQuietly(piece.chunk);
        return outcome;
    };
    const auto complete = [&](const Outcome& outcome) {
        return outcome.usable && outcome.exitStatus == 0 && size(part) == outcome.end + 1;
    };

    std::size_t current = 0;  // the piece being transferred
    std::optional<Outcome> last;
    const Piece* lastPiece = nullptr;
    bool stopped = false;
    // Settles the pieces whose transfers have ended; false once one fell short.
    const auto settleEnded = [&](const std::vector<std::pair<std::string, int>>& ended) -> Result<bool> {
        while (current < ended.size() && current < pieces.size()) {
            auto outcome = settle(pieces[current], ended[current].first, ended[current].second);
            if (!outcome)
                return fail(outcome.error());
            last = *outcome;
            lastPiece = &pieces[current];
            ++current;
            if (!complete(*last))
                return false;
        }
        return true;
    };

    // Looked at every 0.25 s, and at once when curl writes: the end of a
    // piece in a chain is settled (and joins the part file) while the next one runs.
    auto lastProgress = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    while (!watch->waitFor(std::chrono::seconds(0))) {
        if (isCancelled()) {
            watch->stop();
            stopped = true;
            break;
        }
        const auto output = watch->outputSoFar();
        const auto [ended, running] = marker.split(output);
        auto settled = settleEnded(ended);
        if (!settled) {
            watch->stop();
            finish(watch->child);
            return fail(settled.error());
        }
        if (!*settled || current >= pieces.size()) {
            // What follows a piece that fell short would not join the part file.
            watch->stop();
            stopped = true;
            break;
        }
        const auto& piece = pieces[current];
        const auto early = parseHeaderDump(running);
        const auto field = early.fields.find("content-range");
        const std::int64_t largest = piece.start == 0 ? bytes : piece.end - piece.start + 1;
        // Wrong bytes, the whole file from byte 0 again, or more bytes than the
        // answer announced: nothing of it is kept, so stop at once.
        if ((early.status == 206 && (field == early.fields.end() || field->second != piece.expectedRange)) ||
            (early.status == 200 && piece.start > 0) ||
            size(piece.chunk) > (early.status == 206 ? piece.end - piece.start + 1 : largest) || watch->overflowed()) {
            watch->stop();
            break;
        }
        if (progress && std::chrono::steady_clock::now() - lastProgress >= std::chrono::milliseconds(250)) {
            lastProgress = std::chrono::steady_clock::now();
            progress(downloadProgressText(size(piece.chunk) + piece.start, bytes));
        }
        if (watch->waitForEndOrOutput(std::chrono::milliseconds(250), output.size()))
            break;
    }
    finish(watch->child);

    // Complete: the end is reported only after the output pipe reached its end.
    if (!stopped || current < pieces.size()) {
        const auto [ended, running] = marker.split(watch->outputSoFar());
        auto settled = settleEnded(ended);
        if (!settled)
            return fail(settled.error());
        // The transfer that was running when curl ended, or the only one without a chain.
        if (*settled && current < pieces.size() && (!last || complete(*last))) {
            auto outcome = settle(pieces[current], running, watch->status);
            if (!outcome)
                return fail(outcome.error());
            last = *outcome;
            lastPiece = &pieces[current];
        }
    }
    if (isCancelled())
        return cancelled();
    if (!last)
        return 0;
    const auto& dump = last->dump;
    if (!last->usable && !systemProxyFailed_ && proxyFromSystem &&
        (last->exitStatus == 5 || last->exitStatus == 7 || last->exitStatus == 28)) {
        // The desktop's proxy cannot be reached: give it up for this provisioner and go direct.
        systemProxyFailed_ = true;
        return range(url, part, bytes, span, progress);
    }
    if ((dump.status == 200 && lastPiece->start > 0) || last->rangeFault)
        return -1;
    int result = dump.status >= 400 ? dump.status : 0;
    if (complete(*last))
        result = 200;
    return result;
}

// Runs on the provisioning thread.
Status NodeRuntime::append(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.valid())
        return fail(posixError("cannot open", source, errno));
    const UniqueFd output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!output.valid())
        return fail(posixError("cannot open", destination, errno));
    const int in = input.get();
    const int out = output.get();
    Status result;
    if (::lseek(out, 0, SEEK_END) < 0)
        result = fail(posixError("cannot seek in", destination, errno));
    auto block = std::make_unique<char[]>(blockBytes);
    while (result) {
        const ssize_t n = ::read(in, block.get(), blockBytes);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = fail(posixError("cannot read", source, errno));
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, std::string_view(block.get(), static_cast<std::size_t>(n))))
            result = fail(posixError("cannot write", destination, errno));
    }
    if (result && ::fsync(out) != 0)
        result = fail(posixError("cannot sync", destination, errno));
    return result;
}

}  // namespace lirano
