#pragma once
// Microphone consent where the desktop has no per-application permission:
// the user is asked once through the shell's own prompt, the answer is kept
// per user in a small file, and later requests are answered from it.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/MicrophoneAuthorization.h"

namespace lirano {

class StoredMicrophoneConsent final : public MicrophoneAuthorization {
public:
    // `store` is the consent file; `prompt` asks the user. `openSystemSettings`
    // (optional) opens the desktop's own sound settings when the user asks to
    // change the decision.
    StoredMicrophoneConsent(std::filesystem::path store, MicrophoneConsentPrompt prompt,
                            std::function<void()> openSystemSettings = {});

    // $XDG_CONFIG_HOME (or ~/.config) / <bundle identifier> / microphone-consent.json
    static std::filesystem::path defaultLocation();
    static constexpr const char* kSchema = "music.microphone-consent/v1";

    MicrophoneAuthorizationStatus status() override;
    void requestAccess(std::function<void(bool granted)> completion) override;
    // With a way to open the desktop's settings, the alert offers them;
    // without one nothing outside this file governs the decision, and the
    // alert offers to allow the microphone itself.
    MicrophoneRefusalRemedy refusalRemedy() const override;
    // Removes the consent file, and its folder once empty.
    std::vector<std::filesystem::path> forgetStoredDecision() override;
    // With the desktop's settings: forgets a stored refusal, so the next
    // capture asks again, and opens them. Without: records the consent the
    // user just gave in the alert.
    void openSettings() override;

private:
    std::optional<bool> decision();
    void record(bool granted);

    const std::filesystem::path store_;
    MicrophoneConsentPrompt prompt_;
    std::function<void()> openSystemSettings_;
    std::mutex mutex_;
    std::optional<bool> remembered_;  // the answer of this run, even when it could not be stored
    std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace lirano
