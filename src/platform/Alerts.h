#pragma once
// Alerts: a message, an informative text, buttons in order (the first is the
// default), an optional text field, shown as a sheet on the main window or
// application-modal. The completion always runs, once, on the main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirano {

class Window;

struct AlertTextField {
    std::string text;  // preset text
    double width = 320;
    double height = 24;
};

enum class AlertPresentation { Sheet, ApplicationModal };

struct AlertSpec {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // at least one is shown ("OK" if empty)
    std::optional<AlertTextField> textField;
    AlertPresentation presentation = AlertPresentation::Sheet;
    Window* sheetWindow = nullptr;  // the window for a sheet; the main window when null
};

inline constexpr int kAlertFirstButtonReturn = 1000;

struct AlertResponse {
    // 1000 + index of the chosen button (1000 is the first); any other value
    // (for example when the alert was dismissed another way) is no button.
    int response = 0;
    std::string fieldText;  // the text field's text when there was one

    bool firstButton() const { return response == kAlertFirstButtonReturn; }
    std::optional<int> buttonIndex() const {
        if (response < kAlertFirstButtonReturn)
            return std::nullopt;
        return response - kAlertFirstButtonReturn;
    }
};

class Alerts {
public:
    virtual ~Alerts() = default;
    virtual void show(AlertSpec spec, std::function<void(AlertResponse)> completion) = 0;
};

}  // namespace lirano
