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

private:
    mutable std::mutex mutex_;
    MicrophoneAuthorizationStatus status_ = MicrophoneAuthorizationStatus::NotDetermined;
    std::vector<std::function<void(bool)>> pending_;
    int requests_ = 0;
    int settingsOpened_ = 0;
    MicrophoneRefusalRemedy remedy_ = MicrophoneRefusalRemedy::OpenSystemSettings;
};

}  // namespace lirano::testing
