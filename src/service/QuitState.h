#pragma once
// The quit in progress: which quit it is, how far it got and its deadline.
// Written only by service/QuitProtocol.cpp.
#include <cstdint>
#include <string_view>

#include "platform/MainQueue.h"

namespace lirano {

class QuitWriter;

// Where the quit is; switched on without `default:` so that a new phase
// makes the compiler list every place that must decide about it.
enum class QuitPhase { Idle, Query, Confirming, Shutdown, Finished };

// The phase's name in logs and tests: "idle", "query", "confirming", "shutdown", "finished".
std::string_view phaseText(QuitPhase phase);

struct QuitState {
    bool quitting = false;             // 21
    bool quitFinished = false;         // 22
    std::int64_t quitGeneration = 0;   // 23
    QuitPhase quitPhase = QuitPhase::Idle;  // 24
    TimePoint quitStartedAt;           // 25
    TimePoint quitCleanupStartedAt;    // 26
    JobHandle quitDeadline;            // 27

    // Whether the quit of `generation` is still the one under way: a later
    // quit, a cancelled one or none owns a late answer otherwise.
    bool sameQuit(std::int64_t generation) const {
        return quitting && !quitFinished && quitGeneration == generation;
    }
};

}  // namespace lirano
