#pragma once
// The quit in progress: which quit it is, how far it got and its deadline.
// Written only by service/QuitProtocol.cpp.
#include <cstdint>
#include <string>

#include "platform/MainQueue.h"

namespace lirano {

class QuitWriter;

struct QuitState {
    bool quitting = false;             // 21
    bool quitFinished = false;         // 22
    std::int64_t quitGeneration = 0;   // 23
    std::string quitPhase = "idle";    // 24
    TimePoint quitStartedAt;           // 25
    TimePoint quitCleanupStartedAt;    // 26
    JobHandle quitDeadline;            // 27
};

}  // namespace lirano
