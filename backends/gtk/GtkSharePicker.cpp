#include "GtkSharePicker.h"

#include <gio/gio.h>

#include "CallbackGuard.h"
#include "DialogAutomation.h"
#include "GObjectPtr.h"
#include "GlibLog.h"
#include "platform/Workspace.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace lirano::gtk {

namespace fs = std::filesystem;

namespace {

enum Response { kOpenWith = 1, kReveal = 2, kClose = 3 };

struct ShareRequest {
    std::vector<fs::path> items;
    Workspace* workspace;
    GtkWindow* parent;
};

// Runs on the main thread with the application the user chose.
void launchWith(GtkDialog* chooser, int response, gpointer data) {
    std::unique_ptr<ShareRequest> request(static_cast<ShareRequest*>(data));
    guard("open shared files", [&] {
        if (response == GTK_RESPONSE_OK) {
            GObjectPtr<GAppInfo> app(gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(chooser)));
            if (app) {
                GList* files = nullptr;
                for (const auto& item : request->items)
                    files = g_list_append(files, g_file_new_for_path(item.c_str()));
                GError* raw = nullptr;
                if (!g_app_info_launch(app.get(), files, nullptr, &raw)) {
                    GErrorPtr error(raw);
                    backendLog().write("share", LogLevel::Notice, "Could not open the shared files: " + errorText(error.get()));
                }
                g_list_free_full(files, g_object_unref);
            }
        }
        gtk_window_destroy(GTK_WINDOW(chooser));
    });
}

void chooseApplication(std::unique_ptr<ShareRequest> request) {
    GObjectPtr<GFile> first(g_file_new_for_path(request->items.front().c_str()));
    GtkWidget* chooser = gtk_app_chooser_dialog_new(request->parent, GTK_DIALOG_MODAL, first.get());
    g_signal_connect(chooser, "response", G_CALLBACK(launchWith), request.release());
    gtk_window_present(GTK_WINDOW(chooser));
}

// Runs on the main thread when the picker closes.
void picked(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<ShareRequest> request(static_cast<ShareRequest*>(data));
    guard("share picker", [&] {
        gtk_window_destroy(GTK_WINDOW(dialog));
        if (response == kReveal)
            request->workspace->revealInFileManager(request->items);
        else if (response == kOpenWith)
            chooseApplication(std::move(request));
    });
}

}  // namespace

GtkSharePicker::GtkSharePicker(std::function<GtkWindow*()> mainWindow, Workspace& workspace,
                               std::function<std::string(const char*, const char*)> localized,
                               DialogAutomation* automation)
    : mainWindow_(std::move(mainWindow)), workspace_(workspace), localized_(std::move(localized)),
      automation_(automation) {}

void GtkSharePicker::show(const std::vector<fs::path>& items, WebView&) {
    if (items.empty())
        return;
    if (automation_) {
        automation_->share(items, [this, items] { workspace_.revealInFileManager(items); });
        return;
    }
    std::string list;
    for (const auto& item : items)
        list += (list.empty() ? "" : "\n") + item.filename().string();
    GtkWindow* parent = mainWindow_();
    auto* dialog = GTK_MESSAGE_DIALOG(g_object_new(
        GTK_TYPE_MESSAGE_DIALOG, "message-type", GTK_MESSAGE_OTHER, "buttons", GTK_BUTTONS_NONE, "text",
        localized_("分享文件", "Share files").c_str(), "secondary-text", list.c_str(), "modal", TRUE, nullptr));
    if (parent)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_dialog_add_button(GTK_DIALOG(dialog), localized_("关闭", "Close").c_str(), kClose);
    gtk_dialog_add_button(GTK_DIALOG(dialog), localized_("在文件管理器中显示", "Show in Files").c_str(), kReveal);
    gtk_dialog_add_button(GTK_DIALOG(dialog), localized_("用其他应用打开…", "Open With…").c_str(), kOpenWith);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOpenWith);
    auto* request = new ShareRequest{items, &workspace_, parent};
    g_signal_connect(dialog, "response", G_CALLBACK(picked), request);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace lirano::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
