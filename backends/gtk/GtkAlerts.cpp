/*
 * Shows an alert as a modal message dialog and passes the user's answer to a completion function.
 * When an automation object is present, the alert goes to it instead and no dialog is built.
 * Otherwise show() picks a parent window, gets a bare dialog from newMessageDialog, adds the
 * optional text field and the buttons, and connects the response handler. That handler turns GTK's
 * response into an AlertResponse, destroys the dialog and then runs the completion.
 */
#include "GtkAlerts.h"

#include <memory>

#include "CallbackGuard.h"
#include "DialogAutomation.h"
#include "ShellWindow.h"

// GtkMessageDialog is the alert of GTK 4.8; it is deprecated only from 4.10,
// where GtkAlertDialog replaces it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace lirano::gtk {

namespace {

// Belongs to the response signal connection, whose destroy notification deletes it. The field
// pointer is borrowed from the dialog's widget tree, so it is valid only while the dialog exists.
struct PendingAlert {
    std::function<void(AlertResponse)> completion;
    GtkEntry* field = nullptr;
    bool answered = false;
};

// Runs on the main thread when the dialog ends, however it ends.
void responded(GtkDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<PendingAlert*>(data);
    guard("alert response", [&] {
        if (pending->answered)
            return;
        pending->answered = true;
        AlertResponse answer;
        // Button responses start at kAlertFirstButtonReturn. A lower value, such as GTK's -4 for a
        // closed dialog, is reported as 0.
        answer.response = response >= kAlertFirstButtonReturn ? response : 0;
        if (pending->field)
            answer.fieldText = gtk_editable_get_text(GTK_EDITABLE(pending->field));
        // The field text is copied and the completion moved to a local before the destroy, because
        // both the entry and this record depend on the dialog.
        auto completion = std::move(pending->completion);
        gtk_window_destroy(GTK_WINDOW(dialog));
        if (completion)
            completion(answer);
    });
}

// Runs on the main thread as the dialog gets its surface, when GTK has
// decided between client- and server-side decorations.
void realized(GtkWidget* dialog, gpointer) {
    guard("alert layout", [&] {
        if (!gtk_widget_has_css_class(dialog, "csd"))
            gtk_widget_set_margin_top(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)), 18);
    });
}

}  // namespace

GtkWidget* newMessageDialog(GtkWindow* parent, const std::string& heading, const std::string& body) {
    // As properties the texts are taken literally, so a percent sign is not read as a format. A
    // null secondary text leaves the second label out.
    GtkWidget* dialog = GTK_WIDGET(g_object_new(GTK_TYPE_MESSAGE_DIALOG, "message-type", GTK_MESSAGE_OTHER, "buttons",
                                                GTK_BUTTONS_NONE, "text", heading.c_str(), "secondary-text",
                                                body.empty() ? nullptr : body.c_str(), "modal", TRUE, nullptr));
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        if (const char* title = gtk_window_get_title(parent))
            gtk_window_set_title(GTK_WINDOW(dialog), title);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Closing the parent does not take the alert down with it.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), FALSE);
    gtk_widget_add_css_class(dialog, "lirano-alert");
    g_signal_connect_after(dialog, "realize", G_CALLBACK(realized), nullptr);
    return dialog;
}

GtkAlerts::GtkAlerts(std::function<GtkWindow*()> mainWindow, DialogAutomation* automation)
    : mainWindow_(std::move(mainWindow)), automation_(automation) {}

void GtkAlerts::show(AlertSpec spec, std::function<void(AlertResponse)> completion) {
    // Done before the automation branch, so both paths see at least one button.
    if (spec.buttons.empty())
        spec.buttons.push_back("OK");

    if (automation_) {
        automation_->alert(spec, std::move(completion));
        return;
    }

    // A sheet attaches to its window; an application-modal alert blocks the
    // whole application and still stands above, and centred on, the main window.
    GtkWindow* parent = nullptr;
    // A missing sheet window, or one that is not a ShellWindow, leaves the parent null and falls
    // back to the main window.
    if (spec.presentation == AlertPresentation::Sheet)
        if (auto* shell = dynamic_cast<ShellWindow*>(spec.sheetWindow))
            parent = shell->window();
    if (!parent)
        parent = mainWindow_();
    auto* dialog = GTK_MESSAGE_DIALOG(newMessageDialog(parent, spec.messageText, spec.informativeText));

    auto* pending = new PendingAlert{std::move(completion)};
    if (spec.textField) {
        GtkWidget* entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(entry), spec.textField->text.c_str());
        gtk_widget_set_size_request(entry, static_cast<int>(spec.textField->width),
                                    static_cast<int>(spec.textField->height));
        gtk_widget_set_halign(entry, GTK_ALIGN_CENTER);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(dialog)), entry);
        pending->field = GTK_ENTRY(entry);
    }
    // Adding in reverse puts the first button last in the row. For {"OK", "Cancel"}, Cancel is
    // added first with base + 1, then OK with base + 0, so responses follow the list and not the
    // position.
    for (std::size_t i = spec.buttons.size(); i-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[i].c_str(), kAlertFirstButtonReturn + static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAlertFirstButtonReturn);
    g_signal_connect_data(dialog, "response", G_CALLBACK(responded), pending,
                          [](gpointer data, GClosure*) { delete static_cast<PendingAlert*>(data); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace lirano::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
