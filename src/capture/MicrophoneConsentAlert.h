#pragma once
// The question a platform without a system microphone prompt asks once
// before the first capture (the Linux desktop keeps no per-application
// microphone permission), worded from the interface copy.
#include "platform/Alerts.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {

// First button: allow; second: later (refused until the user allows it in
// the alert that explains a refusal).
AlertSpec microphoneConsentAlert(const NativeInterfaceCopy& copy);

}  // namespace lirano
