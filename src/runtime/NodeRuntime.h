#pragma once
// Provisions the verified Node.js runtime the local service runs on: reuse of
// a verified copy in the cache, else a resumable ranged download through the
// curl tool, verification and unpacking through the tar tool, under a lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace lirano {

class ChildProcess;
class GrowingFileDigest;
class ProcessLauncher;
class Sleeper;
class SystemInfo;
class SystemProxy;

struct NodeRuntimeEnvironment {
    ProcessLauncher* processes = nullptr;
    Sleeper* sleeper = nullptr;
    SystemProxy* proxy = nullptr;
    // The user's cache directory, used when `ensure` gets no cache base.
    std::filesystem::path userCacheDirectory;
    // Replaces the embedded plan (tests and mirrors): the plan JSON text.
    std::optional<std::string> planOverride;
    // The installation record of another installed copy of the product, whose
    // root may hold a runtime that copy installed; nothing means no such candidate.
    std::optional<std::filesystem::path> installationRecord;
};

// The status and fields of the last response in a curl header dump.
struct HeaderDump {
    int status = 0;
    std::map<std::string, std::string> fields;  // lower-case names
};

// What one download request asks for.
enum class RangeSpan {
    NextPiece,        // the next piece of at most 8 MiB after the part file's current size
    RemainingPieces,  // every such piece up to the end, one after another over one connection
    WholeFile,        // the whole file, without a range
};

class NodeRuntime {
public:
    using Progress = std::function<void(const std::string&)>;

    static constexpr std::int64_t pieceBytes = 8388608;  // 8 MiB per download request
    static constexpr std::size_t blockBytes = 1048576;   // hashing and appending go 1 MiB at a time
    static constexpr int attempts = 25;

    explicit NodeRuntime(NodeRuntimeEnvironment environment);

    // Runs on a background thread; may take minutes. `progress` is called on this thread.
    Result<std::filesystem::path> ensure(const std::filesystem::path& resources,
                                         const std::optional<std::filesystem::path>& cacheBase,
                                         const Progress& progress);
    // Any thread: stops the running child and makes every later step end with the cancellation.
    void cancel();
    // Removes the runtime root "Lirano Music Runtime" under the base folder
    // (the user's cache directory unless given). A linked root is left alone
    // and reported; a missing root is no error.
    Status removeCache(const std::optional<std::filesystem::path>& cacheBase = std::nullopt);

    // Runs on the provisioning thread: the file's SHA-256 as 64 lowercase hex digits.
    Result<std::string> digest(const std::filesystem::path& file);
    // Runs on the provisioning thread: the file exists, is a regular file and
    // no link, and has exactly this size and digest text.
    Result<bool> valid(const std::filesystem::path& file, std::int64_t bytes, std::string_view sha256);
    // Runs on the provisioning thread: runs the tool to its end; a non-zero exit fails.
    Status run(const std::filesystem::path& tool, const std::vector<std::string>& arguments);
    // Runs on the provisioning thread: one curl request for `url` into `part`.
    // 200: the part file reached the end of the requested range; -1: the
    // source does not serve byte ranges correctly; >= 400: the HTTP error; 0: anything else.
    Result<int> range(const std::string& url, const std::filesystem::path& part, std::int64_t bytes, RangeSpan span,
                      const Progress& progress);

    // The subsystem's error value ("LiranoRuntime", 1) carrying `message`.
    static tl::unexpected<Error> runtimeFailure(std::string message);
    // Parses a curl header dump file; never fails (status 0 when unusable).
    static HeaderDump headers(const std::filesystem::path& file);
    static HeaderDump parseHeaderDump(std::string_view text);
    // Appends the whole of `source` to `destination` (created 0600) and syncs it to disk.
    static Status append(const std::filesystem::path& source, const std::filesystem::path& destination);
    // The file's size, or 0 when it cannot be read.
    static std::int64_t size(const std::filesystem::path& file);

    bool isCancelled();

private:
    struct Watch;

    // `valid` with the digest taken while the file was written, when it still describes the file.
    Result<bool> validWritten(const std::filesystem::path& file, std::int64_t bytes, std::string_view sha256,
                              GrowingFileDigest& written);
    std::filesystem::path baseFolder(const std::optional<std::filesystem::path>& cacheBase) const;
    std::vector<std::string> proxyArguments(const std::string& url, bool& fromSystem);
    // Starts the tool as the current child; the watch learns its end, and
    // keeps up to `collectOutput` bytes of its standard output when given.
    Result<std::shared_ptr<Watch>> launchTool(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                              std::optional<std::uint64_t> fileSizeLimit = std::nullopt,
                                              std::optional<std::size_t> collectOutput = std::nullopt);
    void finish(const std::shared_ptr<ChildProcess>& child);
    // Starts a tool beside the current child, reading `input` as its standard
    // input; cancellation reaches it only once it is adopted.
    Result<std::shared_ptr<Watch>> launchBeside(const std::filesystem::path& tool,
                                                const std::vector<std::string>& arguments, int input);
    // Makes a tool started beside the current child the current child.
    Status adopt(const std::shared_ptr<Watch>& watch);

    NodeRuntimeEnvironment environment_;
    std::mutex state_;
    bool cancelled_ = false;
    std::shared_ptr<ChildProcess> process_;
    bool systemProxyFailed_ = false;
};

// Where another installed copy of the product ("Lirano Music Desktop") keeps
// its installation record: in the user's data folder, where the service writes
// such records. Nothing when the system names no data folder.
std::optional<std::filesystem::path> otherCopyInstallationRecord(const SystemInfo& system);

// The progress text of a running download: whole MiB received of the total.
std::string downloadProgressText(std::int64_t received, std::int64_t total);
// The wait text before the next download attempt.
std::string retryWaitText(int seconds);
// The delay before attempt `attempt` + 1: 10 s doubling, at most 180 s.
int retryDelaySeconds(int attempt);
// The curl --proxy value for a desktop proxy answer ("http://host:port",
// "host:port", with IPv6 hosts in brackets or not), or nothing when the
// answer is a direct connection or not a usable HTTP proxy.
std::optional<std::string> proxyArgumentFor(std::string_view answer);

}  // namespace lirano
