#pragma once
// A process launcher whose curl is a script: each request's arguments (one
// request per "--next" group) are parsed and recorded, and the test's answer (headers, body, exit status) is
// written where curl would write it. Every other tool runs for real, so the
// unpacking step uses the real tar.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/posix/PosixProcessLauncher.h"

namespace lirano::testing {

struct CurlRequest {
    std::vector<std::string> arguments;
    std::string url;
    std::optional<std::pair<long long, long long>> range;
    std::optional<std::string> proxy;
    bool noProxy = false;
    std::filesystem::path headerFile;  // "-": curl's standard output
    std::filesystem::path outputFile;
    std::optional<std::string> writeOut;
    bool failEarly = false;  // the chain stops at a failed transfer
    std::optional<std::uint64_t> fileSizeLimit;  // the launch's RLIMIT_FSIZE
};

struct CurlReply {
    std::string headers;  // the dump as curl writes it, "\r\n" line ends
    std::string body;
    int exitStatus = 0;
};

// A correct answer to the request from `file`'s bytes: 206 for a range, 200 without.
CurlReply serveFrom(const std::string& file, const CurlRequest& request);
CurlReply statusReply(int status);
std::string responseHead(int status, const std::vector<std::pair<std::string, std::string>>& fields = {});

class ScriptedLauncher final : public ProcessLauncher {
public:
    std::function<CurlReply(const CurlRequest&)> curl;
    // When set, launching curl fails with this error.
    std::optional<Error> launchError;

    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override;

    std::vector<CurlRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> requestedUrls() const;
    std::vector<std::vector<std::string>> otherTools() const {
        std::lock_guard lock(mutex_);
        return others_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        others_.clear();
    }
    void record(CurlRequest request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }

private:
    PosixProcessLauncher real_;
    mutable std::mutex mutex_;
    std::vector<CurlRequest> requests_;
    std::vector<std::vector<std::string>> others_;
};

}  // namespace lirano::testing
