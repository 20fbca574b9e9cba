#pragma once
// Whether the user lets the application use the microphone, shaped after
// AVCaptureDevice's authorisation for AVMediaTypeAudio: a status that is
// either still undetermined or decided, and a one-time request to the user.
#include <filesystem>
#include <functional>
#include <vector>

namespace lirano {

enum class MicrophoneAuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

// What the user can do about a refusal, which the explanatory alert's first
// button offers: open the system's microphone privacy settings (where the
// system keeps the decision), or allow the microphone in the alert itself
// (where the application keeps it and no system setting governs it).
enum class MicrophoneRefusalRemedy { OpenSystemSettings, AllowInAlert };

class MicrophoneAuthorization {
public:
    virtual ~MicrophoneAuthorization() = default;
    // authorizationStatusForMediaType: — main thread.
    virtual MicrophoneAuthorizationStatus status() = 0;
    // requestAccessForMediaType:completionHandler: — main thread; asks the user
    // once. `completion` may run on any thread, exactly once.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    virtual MicrophoneRefusalRemedy refusalRemedy() const { return MicrophoneRefusalRemedy::OpenSystemSettings; }
    // Carries out the remedy the user chose in the alert: opens the system's
    // microphone privacy settings, or records the user's consent. Main thread.
    virtual void openSettings() = 0;
    // Forgets a decision the application itself keeps (the system's own is
    // the system's), as when everything is uninstalled. Any thread. Returns
    // what could not be removed.
    virtual std::vector<std::filesystem::path> forgetStoredDecision() { return {}; }
};

// How a platform without a system prompt asks the user: shows its question
// and calls `answer` once with the user's choice. Main thread.
using MicrophoneConsentPrompt = std::function<void(std::function<void(bool granted)> answer)>;

}  // namespace lirano
