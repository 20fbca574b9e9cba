/*
 * Only describes the alert, taking its texts from the interface copy with Chinese fallbacks; it
 * shows nothing and sets no sheet window.
 */
#include "capture/MicrophoneConsentAlert.h"

namespace lirano {

AlertSpec microphoneConsentAlert(const NativeInterfaceCopy& copy) {
    AlertSpec alert;
    alert.messageText = copy.text("micAccess", "允许使用麦克风");
    alert.informativeText = copy.text("micConsent", "Lirano Music 需要使用麦克风录制音色。录音只保存在这台电脑上。");
    alert.buttons = {copy.text("allowMicrophone", "允许"), copy.text("later", "稍后")};
    alert.presentation = AlertPresentation::Sheet;
    return alert;
}

}  // namespace lirano
