#pragma once
// Sleeping on a background thread, injectable so waits between download
// attempts and snapshot re-reads run in virtual time in tests.
#include <chrono>

namespace lirano {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Runs on the calling background thread.
    virtual void sleep(std::chrono::duration<double> duration) = 0;
};

class RealSleeper final : public Sleeper {
public:
    void sleep(std::chrono::duration<double> duration) override;
};

}  // namespace lirano
