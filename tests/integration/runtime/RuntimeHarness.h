#pragma once
// The real pieces around the runtime provisioner in integration tests: the
// local HTTPS server (its certificate trusted by curl through CURL_CA_BUNDLE),
// the lirano-runtime tool, and helper programs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ShippedNode.h"
#include "platform/ChildProcess.h"
#include "platform/posix/PosixProcessLauncher.h"
#include "support/Json.h"
#include "unit/runtime/RuntimeTestSupport.h"

namespace lirano::testing {

// This variable and the two below must be set before a test runs, since getenv gives null for an
// unset name and a path cannot be built from null.
inline fs::path sourceDir() { return std::getenv("LIRANO_SOURCE_DIR"); }
inline fs::path buildDir() { return std::getenv("LIRANO_BUILD_DIR"); }
inline fs::path fixtureBin() { return std::getenv("LIRANO_FIXTURE_BIN"); }

// Output collected from a child's pipe, line by line, on its reader thread.
class LineCollector {
public:
    // Runs on the child's reader thread.
    void feed(std::string_view chunk) {
        {
            // A chunk may end in mid-line, so the rest waits in pending_: "ab" followed by "c\nd"
            // yields the line "abc" and keeps "d". Text after the last newline is never reported
            // as a line.
            std::lock_guard lock(mutex_);
            pending_ += chunk;
            std::size_t newline;
            while ((newline = pending_.find('\n')) != std::string::npos) {
                lines_.push_back(pending_.substr(0, newline));
                pending_.erase(0, newline + 1);
            }
        }
        // Notifying after the lock is released lets the woken thread take the mutex at once.
        changed_.notify_all();
    }
    // Counts all lines since the start, so lines that arrived before the call satisfy it too.
    // False means the limit passed first.
    bool waitForLines(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return lines_.size() >= count; });
    }
    // Returns a copy, because the reader thread may grow the vector while the caller is still
    // reading it.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::vector<std::string> lines_;
};

class HttpsServer {
public:
    HttpsServer(const fs::path& root, const fs::path& tls) {
        ProcessSpec spec;
        spec.executable = shippedNode();
        spec.arguments = {(sourceDir() / "tests/fixtures/https-server/server.mjs").string(), "--root", root.string(),
                          "--tls-dir", tls.string()};
        spec.standardOutput = OutputTarget::pipe();
        spec.standardError = OutputTarget::inherit();
        spec.nullStandardInput = true;
        spec.onStandardOutput = [this](std::string_view chunk) { output_.feed(chunk); };
        child_ = launcher_.create(std::move(spec));
        if (!child_->launch() || !output_.waitForLines(1))
            throw std::runtime_error("the HTTPS test server did not start");
        const auto hello = parseJsonObject(output_.lines()[0]);
        port_ = static_cast<int>(*integerMember(*hello, "port"));
        ca_ = *stringMember(*hello, "ca");
        // curl inherits the environment: this is how it trusts the server.
        ::setenv("CURL_CA_BUNDLE", ca_.c_str(), 1);
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
    }
    ~HttpsServer() {
        child_->terminate();
        for (int i = 0; i < 200 && child_->running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string url(const std::string& mode, const std::string& name) const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/" + name;
    }
    // Every request the server has logged so far, as {path, range, encoding}.
    std::vector<Json> requests() const {
        std::vector<Json> result;
        for (const auto& line : output_.lines())
            if (line.rfind("REQ ", 0) == 0)
                if (auto request = parseJsonObject(line.substr(4)))
                    result.push_back(*request);
        return result;
    }
    // Requests reach the log a moment after curl sees the answer.
    std::vector<Json> requestsAfterSettling(std::size_t atLeast) const {
        for (int i = 0; i < 200 && requests().size() < atLeast; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return requests();
    }

private:
    PosixProcessLauncher launcher_;
    std::shared_ptr<ChildProcess> child_;
    LineCollector output_;
    int port_ = 0;
    std::string ca_;
};

struct ToolRun {
    // Stays -1, with both outputs empty, when the program could not be launched.
    int status = -1;
    std::string out;
    std::vector<std::string> errLines;
};

// Runs a program to its end with both outputs collected.
inline ToolRun runProgram(const fs::path& program, const std::vector<std::string>& arguments) {
    PosixProcessLauncher launcher;
    LineCollector out, err;
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
    ProcessSpec spec;
    spec.executable = program;
    spec.arguments = arguments;
    spec.standardOutput = OutputTarget::pipe();
    spec.standardError = OutputTarget::pipe();
    spec.nullStandardInput = true;
    spec.onStandardOutput = [&](std::string_view chunk) { out.feed(chunk); };
    spec.onStandardError = [&](std::string_view chunk) { err.feed(chunk); };
    spec.onTermination = [&](int s) {
        // Setting the status under the mutex keeps the end from slipping between the waiter's
        // check and its sleep.
        std::lock_guard lock(mutex);
        status = s;
        ended.notify_all();
    };
    auto child = launcher.create(std::move(spec));
    if (!child->launch())
        return {};
    std::unique_lock lock(mutex);
    // The predicate also covers a program that ended before this point. There is no time limit
    // here.
    ended.wait(lock, [&] { return status.has_value(); });
    ToolRun run;
    run.status = *status;
    for (const auto& line : out.lines())
        run.out += line + "\n";
    run.errLines = err.lines();
    return run;
}

// A loopback port that nothing listens on.
inline int closedPort() {
    // The port in `address` is left at 0, so bind lets the kernel pick a free one and getsockname
    // reads it back.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace lirano::testing
