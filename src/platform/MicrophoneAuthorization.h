#pragma once
// Whether the user lets the application use the microphone, shaped after
// AVCaptureDevice's authorisation for AVMediaTypeAudio: a status that is
// either still undetermined or decided, and a one-time request to the user.
#include <functional>

namespace lirano {

enum class MicrophoneAuthorizationStatus { NotDetermined, Restricted, Denied, Authorized };

class MicrophoneAuthorization {
public:
    virtual ~MicrophoneAuthorization() = default;
    // authorizationStatusForMediaType: — main thread.
    virtual MicrophoneAuthorizationStatus status() = 0;
    // requestAccessForMediaType:completionHandler: — main thread; asks the user
    // once. `completion` may run on any thread, exactly once.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
    // Opens the place where the user changes the decision (the system's
    // microphone privacy settings). Main thread.
    virtual void openSettings() = 0;
};

// How a platform without a system prompt asks the user: shows its question
// and calls `answer` once with the user's choice. Main thread.
using MicrophoneConsentPrompt = std::function<void(std::function<void(bool granted)> answer)>;

}  // namespace lirano
