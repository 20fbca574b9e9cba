/*
 * Shows the folder, save and open choosers and hands each result to a completion callback. Every
 * request goes to the automation object instead when one is set. Otherwise a chooser is built and
 * shown, the call returns at once, and the response handler later collects local paths, closes the
 * chooser and runs the completion. Cancelling yields an empty optional. Saving also corrects the
 * file extension and shares a memory of folders with its callbacks.
 */
#include "GtkPanels.h"
#include "support/AsciiCase.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "CallbackGuard.h"
#include "DialogAutomation.h"
#include "GObjectPtr.h"
#include "GlibLog.h"

namespace lirano::gtk {

namespace fs = std::filesystem;

namespace {

// Without a directory the chooser keeps its own starting folder. The null error argument means
// that a folder which cannot be set is passed over silently.
void setFolder(GtkFileChooser* chooser, const std::optional<fs::path>& directory) {
    if (!directory)
        return;
    GObjectPtr<GFile> folder(g_file_new_for_path(directory->c_str()));
    gtk_file_chooser_set_current_folder(chooser, folder.get(), nullptr);
}

// Puts all types into one filter and makes it the active one; an empty list adds none, so nothing
// is filtered out. The label comes from the first type that supplies text: a MIME type gives its
// description, while a lone extension "csv" gives "*.csv".
void addFilter(GtkFileChooser* chooser, const std::vector<FileType>& allowed) {
    if (allowed.empty())
        return;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name;
    for (const auto& type : allowed) {
        if (!type.mimeType.empty()) {
            gtk_file_filter_add_mime_type(filter, type.mimeType.c_str());
            if (name.empty())
                name = takeString(g_content_type_get_description(type.mimeType.c_str()));
        }
        if (!type.extension.empty()) {
            gtk_file_filter_add_suffix(filter, type.extension.c_str());
            if (name.empty())
                name = "*." + type.extension;
        }
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_file_chooser_set_filter(chooser, filter);
    g_object_unref(filter);
}

// Allocated in run() and freed by panelResponded. It carries the chooser because GTK does not own
// native dialogs: the reference from their creation must be kept until the response arrives.
struct PendingPanel {
    GtkFileChooserNative* chooser;
    std::function<void(std::optional<std::vector<fs::path>>)> completion;
};

// Runs on the main thread when the chooser closes.
void panelResponded(GtkNativeDialog* dialog, int response, gpointer data) {
    // Taking ownership outside the guarded body frees the record however that body ends.
    std::unique_ptr<PendingPanel> pending(static_cast<PendingPanel*>(data));
    guard("file panel response", [&] {
        std::optional<std::vector<fs::path>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            std::vector<fs::path> paths;
            GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
            for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files, i)));
                // Only local files can be handed on; a remote location counts as none.
                if (char* path = g_file_get_path(file.get()))
                    paths.emplace_back(takeString(path));
            }
            g_object_unref(files);
            // One local and one remote file give a list of one path; remote files alone give the
            // same empty result as a cancel, so a completion never receives an empty list from
            // here.
            if (!paths.empty())
                chosen = std::move(paths);
        }
        // The completion is moved out and run last, after the handler is disconnected and the
        // chooser closed. It can thus open another panel, and no further response can reach the
        // record, which is freed on return.
        auto completion = std::move(pending->completion);
        g_signal_handlers_disconnect_by_data(dialog, data);
        gtk_native_dialog_destroy(dialog);
        if (completion)
            completion(std::move(chosen));
    });
    g_object_unref(pending->chooser);
}

}  // namespace

// The folder memory is a shared pointer so that save callbacks can hold it themselves instead of
// reaching through this object. A null automation pointer selects the real choosers.
GtkPanels::GtkPanels(std::function<GtkWindow*()> mainWindow, DialogAutomation* automation)
    : mainWindow_(std::move(mainWindow)),
      automation_(automation),
      folders_(std::make_shared<SaveFolders>(SaveFolders::forThisUser())) {}

// Compares extensions without regard to case and appends the first allowed one when none fits.
// With "jpg" and "png" allowed, "Photo.JPG" stays, "notes" becomes "notes.jpg" and "a.txt" becomes
// "a.txt.jpg". Types that have only a MIME type play no part; if no type has an extension, the
// path is returned unchanged.
fs::path GtkPanels::withAllowedExtension(const fs::path& chosen, const std::vector<FileType>& allowed) {
    std::vector<std::string> extensions;
    for (const auto& type : allowed)
        if (!type.extension.empty())
            extensions.push_back(asciiLower(type.extension));
    if (extensions.empty())
        return chosen;
    // The path's extension includes its dot and is empty when there is none, so the dot is added
    // to each candidate below.
    const std::string have = asciiLower(chosen.extension().string());
    for (const auto& extension : extensions)
        if (have == "." + extension)
            return chosen;
    return fs::path(chosen.string() + "." + extensions.front());
}

// The chooser's question about replacing covers only the name the user accepted. If "report" turns
// into "report.csv", nobody was asked about that file, so the answer is No even when it exists.
SaveDestination GtkPanels::destinationFor(const fs::path& accepted, const std::vector<FileType>& allowed) {
    const fs::path named = withAllowedExtension(accepted, allowed);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as an existing entry. The
    // error code is read last, after the call has set it; a failed check gives No.
    const bool asked = named == accepted && fs::symlink_status(named, ec).type() != fs::file_type::not_found && !ec;
    return SaveDestination{named, asked ? ReplaceExisting::Confirmed : ReplaceExisting::No};
}

// Returns as soon as the chooser is shown; the completion runs later from panelResponded. The main
// window is asked for at each call, and without one the chooser has no parent.
void GtkPanels::run(GtkFileChooserNative* chooser, std::function<void(Files)> completion) {
    if (GtkWindow* parent = mainWindow_())
        gtk_native_dialog_set_transient_for(GTK_NATIVE_DIALOG(chooser), parent);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    auto* pending = new PendingPanel{chooser, std::move(completion)};
    g_signal_connect(chooser, "response", G_CALLBACK(panelResponded), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Three routes: automation first, then the dialog with a message line, then the native chooser. An
// empty prompt passes null, which leaves the accept button with GTK's own label.
void GtkPanels::chooseFolder(FolderPanelSpec spec, std::function<void(std::optional<fs::path>)> completion) {
    if (automation_) {
        automation_->chooseFolder(spec, std::move(completion));
        return;
    }
    if (!spec.message.empty()) {
        chooseFolderWithMessage(spec, std::move(completion));
        return;
    }
    auto* chooser = gtk_file_chooser_native_new(spec.title.c_str(), mainWindow_(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                spec.prompt.empty() ? nullptr : spec.prompt.c_str(), nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), spec.canCreateDirectories);
    setFolder(GTK_FILE_CHOOSER(chooser), spec.directory);
    run(chooser, [completion = std::move(completion)](Files files) {
        if (files && files->size() == 1)
            completion(files->front());
        else
            completion(std::nullopt);
    });
}

namespace {

// Unlike PendingPanel this holds no dialog: GTK itself keeps a reference to toplevel windows until
// gtk_window_destroy.
struct PendingFolderDialog {
    std::function<void(std::optional<fs::path>)> completion;
};

// Runs on the main thread when the folder dialog closes.
void folderDialogResponded(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<PendingFolderDialog> pending(static_cast<PendingFolderDialog*>(data));
    guard("folder panel response", [&] {
        std::optional<fs::path> chosen;
        // Closing the window or pressing Cancel brings another response code, so the result stays
        // empty.
        if (response == GTK_RESPONSE_ACCEPT) {
            GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
            // Only a local folder can be handed on; a remote location counts as none.
            if (file)
                if (char* path = g_file_get_path(file.get()))
                    chosen = fs::path(takeString(path));
        }
        auto completion = std::move(pending->completion);
        g_signal_handlers_disconnect_by_data(dialog, data);
        gtk_window_destroy(GTK_WINDOW(dialog));
        if (completion)
            completion(std::move(chosen));
    });
}

}  // namespace

// GtkFileChooserNative has no message line (a portal's chooser neither):
// a folder panel with help text is GTK's own chooser dialog, the one the
// native chooser shows anyway outside a sandbox, with the text above it.
void GtkPanels::chooseFolderWithMessage(const FolderPanelSpec& spec,
                                        std::function<void(std::optional<fs::path>)> completion) {
    // The fallback labels come from GTK's own translation domain, so they appear in the user's
    // language without entries in this program's catalogue.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        spec.title.c_str(), mainWindow_(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk40", "_Cancel"),
        GTK_RESPONSE_CANCEL, spec.prompt.empty() ? g_dgettext("gtk40", "_Select") : spec.prompt.c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), spec.canCreateDirectories);
    setFolder(GTK_FILE_CHOOSER(dialog), spec.directory);

    GtkWidget* message = gtk_label_new(spec.message.c_str());
    gtk_label_set_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_widget_set_margin_start(message, 12);
    gtk_widget_set_margin_end(message, 12);
    gtk_widget_set_margin_top(message, 12);
    gtk_widget_set_margin_bottom(message, 6);
    // The content area already holds the chooser, so prepending places the text above it.
    gtk_box_prepend(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), message);

    auto* pending = new PendingFolderDialog{std::move(completion)};
    g_signal_connect(dialog, "response", G_CALLBACK(folderDialogResponded), pending);
    gtk_window_present(GTK_WINDOW(dialog));
}

// The kind of save selects the opening folder and is also the key under which the answer is
// remembered. Scripted and real saves start from the same folder, and a cancelled one leaves the
// memory untouched.
void GtkPanels::save(SavePanelSpec spec, std::function<void(std::optional<SaveDestination>)> completion) {
    auto allowed = spec.allowedTypes;
    const std::string kind = SaveFolders::kindOf(spec);
    const fs::path folder = folders_->openingFolder(kind, spec.directory);
    if (automation_) {
        // Main thread: the scripted answer, remembered as the chooser's would be.
        automation_->save(spec, folder, [completion = std::move(completion), kind, folders = folders_](
                                            std::optional<SaveDestination> answer) {
            if (answer)
                folders->remember(kind, answer->path);
            completion(std::move(answer));
        });
        return;
    }
    auto* chooser = gtk_file_chooser_native_new(spec.title.c_str(), mainWindow_(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                nullptr, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), spec.suggestedName.c_str());
    setFolder(GTK_FILE_CHOOSER(chooser), folder);
    addFilter(GTK_FILE_CHOOSER(chooser), allowed);
    // Main thread: the chooser closed.
    run(chooser, [completion = std::move(completion), allowed, kind, folders = folders_](Files files) {
        if (!files || files->size() != 1) {
            completion(std::nullopt);
            return;
        }
        auto answer = destinationFor(files->front(), allowed);
        // Remembers the final path, extension included, before the completion runs, so a save
        // started from within it already sees the new folder.
        folders->remember(kind, answer.path);
        completion(std::move(answer));
    });
}

// With neither files nor folders allowed, the chooser still opens for files; only folders without
// files selects folder mode.
void GtkPanels::open(OpenPanelSpec spec, std::function<void(std::optional<std::vector<fs::path>>)> completion) {
    if (automation_) {
        automation_->open(spec, std::move(completion));
        return;
    }
    // GTK's chooser picks either files or folders; files win when both are allowed.
    const auto action = spec.canChooseFiles || !spec.canChooseDirectories ? GTK_FILE_CHOOSER_ACTION_OPEN
                                                                          : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    auto* chooser = gtk_file_chooser_native_new(nullptr, mainWindow_(), action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), spec.allowsMultipleSelection);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), spec.canCreateDirectories);
    addFilter(GTK_FILE_CHOOSER(chooser), spec.allowedTypes);
    run(chooser, [completion = std::move(completion), multiple = spec.allowsMultipleSelection](Files files) {
        // Enforces single selection on the result too: a longer list is cut to its first path. An
        // empty optional passes through unchanged.
        if (files && !multiple && files->size() > 1)
            files->resize(1);
        completion(std::move(files));
    });
}

}  // namespace lirano::gtk
