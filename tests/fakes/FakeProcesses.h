#pragma once
// Child processes in tests that never start anything: the launcher records
// every spec; the test drives a process's output and its end.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ChildProcess.h"

namespace lirano::testing {

class FakeChildProcess final : public ChildProcess {
public:
    explicit FakeChildProcess(ProcessSpec spec, int pid) : spec_(std::move(spec)), pid_(pid) {}
    Status launchResult = {};
    int terminateRequests = 0;
    int killRequests = 0;

    Status launch() override;
    bool running() const override { return launched_ && !status_; }
    void terminate() override { ++terminateRequests; }
    void kill() override { ++killRequests; }
    int processIdentifier() const override { return pid_; }
    std::optional<int> terminationStatus() const override { return status_; }
    const ProcessSpec& spec() const override { return spec_; }

    // Output as the reader thread would deliver it (called on the test's thread).
    void writeStandardOutput(std::string_view bytes);
    void writeStandardError(std::string_view bytes);
    // Both pipes reach end of file, then the termination handler runs.
    void exit(int status);
    bool launched() const { return launched_; }

private:
    ProcessSpec spec_;
    int pid_;
    bool launched_ = false;
    std::optional<int> status_;
};

class FakeProcessLauncher final : public ProcessLauncher {
public:
    std::vector<std::shared_ptr<FakeChildProcess>> created;
    // Applied to each new process before it is handed out.
    std::function<void(FakeChildProcess&)> configure;

    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override;
    FakeChildProcess* last() const { return created.empty() ? nullptr : created.back().get(); }
};

}  // namespace lirano::testing
