#pragma once
// Child processes on POSIX: posix_spawn with the exact vector and
// environment, one monitor thread per process that reads both pipes and
// waits for the exit through a pidfd (so a grandchild holding a pipe open
// cannot hide the end of the process).
#include "platform/ChildProcess.h"

namespace lirano {

class PosixProcessLauncher final : public ProcessLauncher {
public:
    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override;
};

}  // namespace lirano
