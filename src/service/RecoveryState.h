#pragma once
// Whether this start was handed over to another copy of the application.
// Written only by service/StartupRecovery.cpp.
namespace lirano {

class RecoveryWriter;

struct RecoveryState {
    bool startupHandedOff = false;  // 7
};

}  // namespace lirano
