/*
 * Lets the user hand finished audio and its notice to another application, to e-mail or to the
 * file manager. show() first asks the session bus whether a mail portal answers, then present()
 * offers the matching buttons. The answer leads to choose(), which lists applications for the
 * audio's type, to email(), which goes through the portal or a mail program, or to the workspace's
 * reveal. Work that finishes later holds the picker only weakly, so the picker must be owned by a
 * shared_ptr. A failed hand-over ends in failed(), which tells the user that the files are still
 * in place.
 */
#include "GtkSharePicker.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <set>

#include "CallbackGuard.h"
#include "DialogAutomation.h"
#include "GObjectPtr.h"
#include "GlibCallback.h"
#include "GlibLog.h"
#include "GtkAlerts.h"
#include "SessionBus.h"
#include "UserLaunchContext.h"
#include "platform/Workspace.h"
#include "support/Uuid.h"
#include "support/Weakly.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#undef None
#undef Status
#undef Bool
#endif

// GtkMessageDialog is GTK 4.8's dialog of GTK's own look; it is deprecated
// only from 4.10.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace lirano::gtk {

namespace fs = std::filesystem;

// What one show() shares, held by shared_ptr because the dialog's answer arrives long after show()
// and its arguments are gone. The list is never empty, since show() returns early for an empty
// one, and choose() and email() rely on that when they take items.front().
struct GtkSharePicker::Request {
    std::vector<fs::path> items;  // the audio first, then its notice
    // Fixed when the dialog is built: it decides whether the e-mail button appears and later which
    // way email() sends, so the two cannot disagree.
    MailRoute route = MailRoute::None;
};

namespace {

// GTK's built-in responses, such as cancel and the one for closing the window, are negative, so a
// positive number cannot be mistaken for one of them.
constexpr int kOpenApplication = 1;
// Serves both as the object that calls go to and as the prefix of the request path that email()
// builds.
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

void logNotice(const std::string& message) { backendLog().write("share", LogLevel::Notice, message); }

// The portal's name for a window it should stand above ("x11:" and the
// window's id); empty where GTK 4.8 has no synchronous way to say it.
std::string portalParent(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    // A window that has not been realized has no surface yet, and a Wayland surface fails the X11
    // check; both fall through to the empty name.
    if (window)
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)); surface && GDK_IS_X11_SURFACE(surface)) {
            // The id is written in hexadecimal without a prefix, so window 0x3a00007 becomes
            // "x11:3a00007". The longest result is 4 characters, 16 digits and the terminator, 21
            // bytes in all.
            char handle[32];
            std::snprintf(handle, sizeof handle, "x11:%lx", static_cast<unsigned long>(gdk_x11_surface_get_xid(surface)));
            return handle;
        }
#endif
    (void)window;
    return "";
}

// The applications the desktop offers for `type`: its default first, then
// the recommended and the related ones, each once.
std::vector<GObjectPtr<GAppInfo>> applicationsFor(const char* type) {
    // Insertion order is the order of the rows later on, and choose() preselects row 0. That is
    // the default application unless there is none or it asks not to be shown; then the first
    // recommended one takes its place.
    std::vector<GObjectPtr<GAppInfo>> found;
    std::set<std::string> seen;
    // Takes over the caller's reference in every case: it is either moved into `found` or dropped
    // here. Callers must therefore pass a reference they own and must not release it afterwards.
    const auto add = [&](GAppInfo* app) {
        if (!app || !g_app_info_should_show(app)) {
            if (app)
                g_object_unref(app);
            return;
        }
        const char* id = g_app_info_get_id(app);
        // The id may be null for an application without a desktop file, so the name stands in as
        // the key. The default application usually comes back in the recommended list; its second
        // insertion fails and that extra reference is released.
        if (!seen.insert(id ? id : g_app_info_get_name(app)).second) {
            g_object_unref(app);
            return;
        }
        found.emplace_back(app);
    };
    add(g_app_info_get_default_for_type(type, FALSE));
    for (GList* list : {g_app_info_get_recommended_for_type(type), g_app_info_get_fallback_for_type(type)}) {
        for (GList* item = list; item; item = item->next)
            add(G_APP_INFO(item->data));
        // Frees only the list cells, which is right because add() has already dealt with each
        // element's reference.
        g_list_free(list);  // the references moved into `found` or were dropped
    }
    return found;
}

GtkWidget* applicationRow(GAppInfo* app) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_margin_top(box, 6);
    gtk_widget_set_margin_bottom(box, 6);
    gtk_widget_set_margin_start(box, 8);
    gtk_widget_set_margin_end(box, 8);
    GtkWidget* icon = g_app_info_get_icon(app) ? gtk_image_new_from_gicon(g_app_info_get_icon(app))
                                                : gtk_image_new_from_icon_name("application-x-executable");
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 32);
    gtk_box_append(GTK_BOX(box), icon);
    GtkWidget* name = gtk_label_new(g_app_info_get_display_name(app));
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    // The list in choose() does not scroll sideways, so a long name has to be shortened to fit the
    // row.
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(box), name);
    return box;
}

// The dialog's response is delivered once to `handler`; the dialog is
// destroyed first, as GTK's own dialogs go away before their effect shows.
void onResponse(GtkWidget* dialog, std::function<void(GtkDialog*, int)> handler) {
    // The function lives on the heap as the signal's user data and is deleted by the closure's
    // destroy notify, when the handler is disconnected along with the dialog.
    auto* owned = new std::function<void(GtkDialog*, int)>(std::move(handler));
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, int response, gpointer data) {
                              // Runs on the main thread when the user answers or closes the dialog.
                              auto* handler = static_cast<std::function<void(GtkDialog*, int)>*>(data);
                              guard("share dialog", [&] {
                                  // Moving the function out and clearing the original makes a
                                  // second response find nothing to run.
                                  auto run = std::move(*handler);
                                  *handler = nullptr;
                                  if (run)
                                      run(dialog, response);
                                  // Comes after the handler because choose()'s handler still reads
                                  // the selected row, and the application stored on it, from this
                                  // dialog's widgets. Destroying the dialog earlier would leave
                                  // its list pointer dangling.
                                  gtk_window_destroy(GTK_WINDOW(dialog));
                              });
                          }),
                          owned, [](gpointer data, GClosure*) { delete static_cast<std::function<void(GtkDialog*, int)>*>(data); },
                          GConnectFlags(0));
}

}  // namespace

GtkSharePicker::GtkSharePicker(Services services) : services_(std::move(services)) {}

// The "destroy" handlers set by track() write into this object's members, so no tracked dialog may
// outlive it. The loop walks copies of the two pointers, so a handler clearing its member does not
// disturb it.
GtkSharePicker::~GtkSharePicker() {
    for (GtkWindow* window : {picker_, chooser_})
        if (window)
            gtk_window_destroy(window);
}

// Remembers an open dialog in `slot` and clears the slot when that dialog is destroyed, whoever
// destroys it. The handler keeps the slot's address, so the slot must be a member that lives as
// long as the dialog.
void GtkSharePicker::track(GtkWindow*& slot, GtkWidget* dialog) {
    slot = GTK_WINDOW(dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                         auto** slot = static_cast<GtkWindow**>(data);
                         // An older dialog that goes away after the slot has been given to a newer
                         // one must not erase the newer one.
                         if (*slot == GTK_WINDOW(gone))
                             *slot = nullptr;
                     }),
                     &slot);
}

void GtkSharePicker::show(const std::vector<fs::path>& items, WebView&) {
    // Everything behind this point may take items.front(), so an empty list has to stop here.
    if (items.empty())
        return;
    // A test build's scripted answer: nothing is shown, only reveal is carried out.
    if (services_.automation) {
        Workspace* workspace = services_.workspace;
        services_.automation->share(items, [workspace, items] {
            if (workspace)
                workspace->revealInFileManager(items);
        });
        return;
    }
    // The items are copied into the callback because the portal's answer can come after the
    // caller's vector is gone. If the picker is gone by then, nothing is presented.
    findMailRoute(weakly(weak_from_this(), [items](GtkSharePicker& picker, MailRoute route) { picker.present(items, route); }));
}

// Calls `then` with the best way to send mail: the portal if it answers, otherwise the mail
// program if it is on the search path, otherwise None. With a portal and a program both present,
// the portal wins. Without a bus `then` runs before this method returns; with one it runs later
// from the main loop, so callers must cope with both orders.
void GtkSharePicker::findMailRoute(std::function<void(MailRoute)> then) {
    const bool program = !services_.mailProgram.empty() && takeString(g_find_program_in_path(services_.mailProgram.c_str())) != "";
    const MailRoute withoutPortal = program ? MailRoute::Program : MailRoute::None;
    // A supplied `bus` function has the last word: if it returns null, the session bus is not
    // tried in its place. `session` only holds the reference while this method runs; the pending
    // call keeps the connection alive itself.
    GDBusConnection* bus = services_.bus ? services_.bus() : nullptr;
    GObjectPtr<GDBusConnection> session;
    if (!services_.bus) {
        session = sessionBus();
        bus = session.get();
    }
    if (!bus) {
        then(withoutPortal);
        return;
    }
    struct Probe {
        std::function<void(MailRoute)> then;
        MailRoute withoutPortal;
    };
    // A running portal answers at once; one that is only activatable is
    // started by this call, which the time-out bounds.
    g_dbus_connection_call(bus, services_.portalName.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.portal.Email", "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Runs on the main thread with the portal's answer.
            std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
            // The probe is already owned by a unique_ptr outside the guard, so it is freed even if
            // the callback throws.
            guard("mail portal probe", [&] {
                GError* raw = nullptr;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                GErrorPtr error(raw);
                // Any reply means that the mail interface exists; the version number itself is not
                // looked at. An error, including the 3000 ms time-out, falls back to what was
                // found before the call.
                probe->then(reply ? MailRoute::Portal : probe->withoutPortal);
            });
        },
        new Probe{std::move(then), withoutPortal});
}

// Shows the first dialog, replacing one that is still open. Its buttons depend on `route`: with
// None there is no e-mail button, so email() is reached only with Portal or Program.
void GtkSharePicker::present(const std::vector<fs::path>& items, MailRoute route) {
    const auto& text = services_.text;
    auto request = std::make_shared<Request>();
    request->items = items;
    request->route = route;

    std::vector<std::pair<std::string, Response>> buttons{{text("shareOpenWith", "用其他应用打开…"), kOpenWith}};
    if (route != MailRoute::None)
        buttons.emplace_back(text("shareEmail", "用电子邮件发送…"), kEmail);
    buttons.emplace_back(text("shareReveal", "在文件管理器中显示"), kReveal);
    buttons.emplace_back(text("close", "关闭"), kClose);
    const std::string heading = text("shareFiles", "分享文件");

    // Closing the window or pressing the close button matches no branch, so the dialog just goes
    // away. The shared request keeps the items alive until one of the actions has used them.
    auto act = weakly(weak_from_this(), [request](GtkSharePicker& picker, int response) {
        if (response == kOpenWith)
            picker.choose(request);
        else if (response == kEmail)
            picker.email(request);
        else if (response == kReveal && picker.services_.workspace)
            picker.services_.workspace->revealInFileManager(request->items);
    });

    // One file name per line without folders: "song.mp3" and "song.txt" give "song.mp3\nsong.txt",
    // with no newline before the first.
    std::string names;
    for (const auto& item : items)
        names += (names.empty() ? "" : "\n") + item.filename().string();
    // Destroying the old dialog runs track()'s handler, which sets picker_ to null; track() below
    // then stores the new one.
    if (picker_)
        gtk_window_destroy(picker_);
    GtkWidget* dialog = newMessageDialog(services_.mainWindow ? services_.mainWindow() : nullptr, heading, names);
    // Right to left: the first, the default, stands at the right edge.
    for (auto button = buttons.rbegin(); button != buttons.rend(); ++button)
        gtk_dialog_add_button(GTK_DIALOG(dialog), button->first.c_str(), button->second);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOpenWith);
    onResponse(dialog, [act](GtkDialog*, int response) mutable { act(response); });
    track(picker_, dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

// Lists the applications for the audio's type and launches the chosen one with the audio file.
// Each row carries its own application, so the answer needs no separate table that could get out
// of step with the list.
void GtkSharePicker::choose(std::shared_ptr<Request> request) {
    const auto& text = services_.text;
    const fs::path audio = request->items.front();
    // No file contents are passed, so the type is guessed from the name alone and the file is not
    // read here.
    GCharPtr type(g_content_type_guess(audio.c_str(), nullptr, 0, nullptr));
    auto applications = applicationsFor(type.get());

    GtkWidget* dialog = newMessageDialog(services_.mainWindow ? services_.mainWindow() : nullptr,
                                         text("shareChooseApp", "选择打开方式"), audio.filename().string());
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    // Stays null when no application was found; the open button's sensitivity and the response
    // handler both depend on that.
    GtkWidget* list = nullptr;
    if (applications.empty()) {
        GtkWidget* none = gtk_label_new(text("shareNoApps", "这台电脑上没有可以打开这个文件的应用。").c_str());
        gtk_label_set_wrap(GTK_LABEL(none), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(none), 40);
        gtk_box_append(GTK_BOX(area), none);
    } else {
        list = gtk_list_box_new();
        gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_BROWSE);
        gtk_widget_add_css_class(list, "boxed-list");
        for (auto& app : applications) {
            gtk_list_box_append(GTK_LIST_BOX(list), applicationRow(app.get()));
            // GtkListBox wraps each appended box in a row of its own, so the row has to be looked
            // up afterwards. Rows are appended in vector order, so the element's offset in the
            // vector is its row index: the first application is row 0.
            GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list),
                                                                static_cast<int>(&app - applications.data()));
            // The row takes over the reference and releases it when it is destroyed, so the
            // application lives as long as the dialog and the vector may go out of scope.
            g_object_set_data_full(G_OBJECT(row), "lirano-app", app.release(), g_object_unref);
        }
        gtk_list_box_select_row(GTK_LIST_BOX(list), gtk_list_box_get_row_at_index(GTK_LIST_BOX(list), 0));
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 320);
        // Wide enough for an application's name beside its icon; the list
        // does not scroll sideways, so its width is set here.
        gtk_widget_set_size_request(scroller, 360, -1);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
        gtk_box_append(GTK_BOX(area), scroller);
        // Activating a row sends the same response as the open button, so both end in the one
        // handler below. The swapped connection passes the dialog as the first argument; which row
        // was meant is read from the selection.
        g_signal_connect_swapped(list, "row-activated", G_CALLBACK(+[](GtkDialog* dialog) {
                                     gtk_dialog_response(dialog, kOpenApplication);
                                 }),
                                 dialog);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), text("cancel", "取消").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text("shareOpen", "打开").c_str(), kOpenApplication);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kOpenApplication);
    // With no list there is nothing to open, so the default button is disabled and only cancelling
    // remains.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kOpenApplication, list != nullptr);

    // `list` is a bare pointer that is valid here because onResponse() destroys the dialog only
    // after this handler returns. The same holds for `app`, which is borrowed from its row.
    onResponse(dialog, weakly(weak_from_this(), [list, audio](GtkSharePicker& picker, GtkDialog*, int response) {
        if (response != kOpenApplication || !list)
            return;
        GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list));
        auto* app = row ? static_cast<GAppInfo*>(g_object_get_data(G_OBJECT(row), "lirano-app")) : nullptr;
        if (!app)
            return;
        // The audio alone: an application chosen for its type has no use for
        // the licence notice, which stays beside it.
        GObjectPtr<GFile> file(g_file_new_for_path(audio.c_str()));
        // The list only borrows the file; freeing its cells below leaves the reference with
        // `file`.
        GList* files = g_list_append(nullptr, file.get());
        GObjectPtr<GAppLaunchContext> context = userLaunchContext();
        GError* raw = nullptr;
        // Success means that the application was launched, not that it could play the audio; only
        // a failed launch brings up the notice.
        const bool launched = g_app_info_launch(app, files, context.get(), &raw);
        GErrorPtr error(raw);
        g_list_free(files);
        if (!launched) {
            logNotice("Could not open the shared audio with " + std::string(g_app_info_get_name(app)) + ": " +
                      errorText(error.get()));
            picker.failed();
        }
    }));
    if (chooser_)
        gtk_window_destroy(chooser_);
    track(chooser_, dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

// Starts a mail with the first item's file name as its subject and all items attached. Failures
// surface at several moments: at once if something cannot be opened or started, or later from the
// mail program's exit or the portal's answers.
void GtkSharePicker::email(std::shared_ptr<Request> request) {
    const std::string subject = request->items.front().filename().string();
    // The failure notice of an answer that comes after the picker is gone is no one's.
    const std::function<void()> failedLater = weakly(weak_from_this(), [](GtkSharePicker& picker) { picker.failed(); });
    // Captures `this` directly, which works because it is only called before email() returns. What
    // outlasts the call, the wait for the child, uses failedLater instead.
    const auto byProgram = [this, request, subject, failedLater] {
        GPtrArray* argv = g_ptr_array_new_with_free_func(g_free);
        g_ptr_array_add(argv, g_strdup(services_.mailProgram.c_str()));
        g_ptr_array_add(argv, g_strdup("--subject"));
        g_ptr_array_add(argv, g_strdup(subject.c_str()));
        // Two items give: program, --subject, song.mp3, --attach, path of song.mp3, --attach, path
        // of song.txt. Each is a separate argument and no shell is involved, so spaces in names
        // need no quoting.
        for (const auto& item : request->items) {
            g_ptr_array_add(argv, g_strdup("--attach"));
            g_ptr_array_add(argv, g_strdup(item.c_str()));
        }
        g_ptr_array_add(argv, nullptr);
        GError* raw = nullptr;
        GObjectPtr<GSubprocess> child(g_subprocess_newv(reinterpret_cast<const char* const*>(argv->pdata),
                                                        G_SUBPROCESS_FLAGS_NONE, &raw));
        // The child has been spawned by the time g_subprocess_newv returns, so the array and its
        // strings can be freed whether or not that worked.
        g_ptr_array_unref(argv);
        GErrorPtr error(raw);
        if (!child) {
            logNotice("Could not start the mail program: " + errorText(error.get()));
            failed();
            return;
        }
        // Runs on the main thread once the mail program has handed the mail over.
        g_subprocess_wait_check_async(child.get(), nullptr, &callBoxed,
                                      boxed("mail program", [failed = failedLater](GObject* source, GAsyncResult* result) {
                                          GError* raw = nullptr;
                                          // The check variant also reports a non-zero exit status
                                          // or death by signal as an error, not just trouble with
                                          // waiting.
                                          if (!g_subprocess_wait_check_finish(G_SUBPROCESS(source), result, &raw)) {
                                              GErrorPtr error(raw);
                                              logNotice("The mail program failed: " + errorText(error.get()));
                                              failed();
                                          }
                                      }));
    };
    if (request->route != MailRoute::Portal) {
        byProgram();
        return;
    }

    GDBusConnection* bus = services_.bus ? services_.bus() : nullptr;
    GObjectPtr<GDBusConnection> session;
    if (!services_.bus) {
        session = sessionBus();
        bus = session.get();
    }
    GObjectPtr<GUnixFDList> descriptors(g_unix_fd_list_new());
    GVariantBuilder attachments;
    g_variant_builder_init(&attachments, G_VARIANT_TYPE("ah"));
    for (const auto& item : request->items) {
        // The portal reads the files through descriptors, never by name.
        const int fd = ::open(item.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // The list keeps its own duplicate of the descriptor, so ours is closed at once, also when
        // appending failed. The returned index is what the message carries: 0 for the first file,
        // 1 for the second.
        const int index = fd >= 0 ? g_unix_fd_list_append(descriptors.get(), fd, nullptr) : -1;
        if (fd >= 0)
            ::close(fd);
        // One file that cannot be handed over stops the whole mail, so it never goes out without
        // its notice. This is also the check for a missing bus; because there is at least one
        // item, the code after the loop can count on a connection.
        if (index < 0 || !bus) {
            logNotice("Could not hand " + item.filename().string() + " to the mail portal");
            failed();
            return;
        }
        g_variant_builder_add(&attachments, "h", index);
    }
    // The request object's path is known before the call (sender and token),
    // so its answer cannot slip past the subscription.
    std::string token = "lirano_" + randomUuid();
    // Elements of a D-Bus object path may hold only letters, digits and underscores, so the
    // hyphens of the UUID have to go.
    for (char& c : token)
        if (c == '-')
            c = '_';
    // The portal builds the path from the caller's unique name without its colon and with dots
    // replaced: ":1.42" becomes "1_42". The + 1 skips the colon.
    std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) + 1 : "";
    for (char& c : sender)
        if (c == '.')
            c = '_';
    const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
    // The signal's user_data lives as long as the subscription (its destroy
    // notify frees it), not for one call.
    struct Subscription {
        std::function<void()> failed;
        // Holds the connection until the subscription is ended and this struct is freed.
        GObjectPtr<GDBusConnection> bus;
        guint id = 0;
    };
    auto* pending = new Subscription{failedLater, retained(bus)};
    // Must come before the ComposeEmail call. The id can be stored after subscribing because the
    // callback is dispatched from the main loop, which does not run in between.
    pending->id = g_dbus_connection_signal_subscribe(bus, services_.portalName.c_str(),
        "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection* bus, const char*, const char*, const char*, const char*, GVariant* parameters,
           gpointer data) {
            // Runs on the main thread when the portal's mail dialog has ended.
            auto* pending = static_cast<Subscription*>(data);
            guard("mail portal response", [&] {
                guint32 response = 2;
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &response, &results);
                // The "@a{sv}" format hands out a new reference, which has to be released although
                // the results are not used.
                if (results)
                    g_variant_unref(results);
                // 0: handed to the mail program; 1: the user cancelled; 2: failed.
                if (response == 2) {
                    logNotice("The mail portal could not compose the mail");
                    pending->failed();
                }
                // One request gets one response, so the subscription ends here. `pending` must not
                // be touched after this line, as unsubscribing leads to its destroy notify.
                g_dbus_connection_signal_unsubscribe(bus, pending->id);
            });
        },
        pending, [](gpointer data) { delete static_cast<Subscription*>(data); });

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Has to be the same token that ends `handle`, otherwise the response would arrive on a path
    // nobody listens to.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "subject", g_variant_new_string(subject.c_str()));
    g_variant_builder_add(&options, "{sv}", "attachment_fds", g_variant_builder_end(&attachments));
    const std::string parent = portalParent(services_.mainWindow ? services_.mainWindow() : nullptr);
    // Runs on the main thread when the portal has taken the request (or refused it).
    g_dbus_connection_call_with_unix_fd_list(bus, services_.portalName.c_str(), kPortalPath,
        "org.freedesktop.portal.Email", "ComposeEmail", g_variant_new("(sa{sv})", parent.c_str(), &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000, descriptors.get(), nullptr, &callBoxed,
        boxed("mail portal", [failed = failedLater, bus = retained(bus), subscription = pending->id](
                                 GObject* source, GAsyncResult* result) {
            // A reply only says that the request was accepted; how it ended comes through the
            // Response signal. After an error, including the 30000 ms time-out, the subscription
            // is removed here, which also frees its data.
            GError* raw = nullptr;
            GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr,
                                                                               result, &raw));
            GErrorPtr error(raw);
            if (reply)
                return;
            logNotice("The mail portal refused the mail: " + errorText(error.get()));
            g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
            failed();
        }));
}

// Reports a failed hand-over in a dialog titled like the main window, or with an empty title if
// there is no window or it has none.
void GtkSharePicker::failed() {
    GtkWindow* parent = services_.mainWindow ? services_.mainWindow() : nullptr;
    const char* title = parent ? gtk_window_get_title(parent) : nullptr;
    GtkWidget* dialog = newMessageDialog(parent, title ? title : "",
                                         services_.text("shareFailed", "未能交给所选应用。文件仍在原处，可在文件管理器中找到。"));
    gtk_dialog_add_button(GTK_DIALOG(dialog), services_.text("ok", "好").c_str(), GTK_RESPONSE_OK);
    // Nothing to do but close, which onResponse() does itself. The dialog is not tracked and its
    // handler captures nothing, so it may stay open after the picker is gone.
    onResponse(dialog, [](GtkDialog*, int) {});
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace lirano::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
