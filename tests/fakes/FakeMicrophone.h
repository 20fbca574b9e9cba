#pragma once
// The microphone authorisation as a test scripts it: a status, and requests
// that stay pending until the test answers them (as the user would).
#include <functional>
#include <mutex>
#include <vector>

#include "platform/MicrophoneAuthorization.h"

namespace lirano::testing {

class FakeMicrophone final : public MicrophoneAuthorization {
public:
    MicrophoneAuthorizationStatus status() override;
    void requestAccess(std::function<void(bool granted)> completion) override;
    void openSettings() override;
    MicrophoneRefusalRemedy refusalRemedy() const override;
    void setRefusalRemedy(MicrophoneRefusalRemedy remedy);

    void setStatus(MicrophoneAuthorizationStatus status);
    // Answers every pending request on the calling thread and records the decision.
    void answer(bool granted);
    int requests() const;
    int pending() const;
    int settingsOpened() const;
    // Counts the calls; `keptDecision` is what the next ones answer.
    std::vector<std::filesystem::path> forgetStoredDecision() override {
        std::lock_guard lock(mutex_);
        ++forgotten_;
        return keptDecision_;
    }
    int forgotten() const {
        std::lock_guard lock(mutex_);
        return forgotten_;
    }
    void keepDecisionIn(std::vector<std::filesystem::path> kept) {
        std::lock_guard lock(mutex_);
        keptDecision_ = std::move(kept);
    }

private:
    mutable std::mutex mutex_;
    MicrophoneAuthorizationStatus status_ = MicrophoneAuthorizationStatus::NotDetermined;
    std::vector<std::function<void(bool)>> pending_;
    int requests_ = 0;
    int settingsOpened_ = 0;
    int forgotten_ = 0;
    std::vector<std::filesystem::path> keptDecision_;
    MicrophoneRefusalRemedy remedy_ = MicrophoneRefusalRemedy::OpenSystemSettings;
};

}  // namespace lirano::testing
