#pragma once
// The connection to the local origin: the accepted ready message, the
// lifecycle attachment and the workspace load with its deadline.
// Written only by service/WorkspaceConnection.cpp.
#include <optional>
#include <string>

#include "platform/MainQueue.h"
#include "support/Url.h"

namespace lirano {

class ConnectionWriter;

struct ConnectionState {
    std::optional<Url> origin;                  // 11
    bool lifecycleAttached = false;             // 28
    bool workspaceReady = false;                // 29
    bool workspaceLoaded = false;               // 30
    std::optional<std::string> serviceInstance; // 31
    std::optional<std::string> serviceVersion;  // 32
    JobHandle navigationDeadline;               // 33
    bool navigationFailed = false;              // 34
};

}  // namespace lirano
