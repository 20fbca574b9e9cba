// The shell's dialogs as a user meets them: every alert, the about panel,
// the share picker and its application chooser stand above the main window,
// modal and centred on it, keep room above their heading, and speak the
// interface language alone. The share picker's ways out (another
// application, e-mail through the portal or a mail program, the file
// manager) are carried out for real against stand-ins.
//
// With LIRANO_SCREENSHOT_DIR set, the consent dialog and the share picker
// are saved there in both languages.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "GtkAlerts.h"
#include "GtkSharePicker.h"
#include "GtkUserInterface.h"
#include "ShellWindow.h"
#include "capture/MicrophoneConsentAlert.h"
#include "GObjectPtr.h"
#include "platform/SystemInfo.h"
#include "platform/Workspace.h"
#include "support/Files.h"
#include "support/WindowTestSupport.h"
#include "support/X11Desktop.h"
#include "text/NativeInterfaceCopy.h"

// GtkDialog and the calls that go with it are deprecated in GTK 4, yet the tests answer dialogs
// through them. The matching end stands at the bottom.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace lirano::gtk::testing {
namespace {

namespace fs = std::filesystem;

// The system as the interface copy needs it: the shipped translations table.
class ShippedTable final : public SystemInfo {
public:
    std::optional<fs::path> bundlePath() const override { return std::nullopt; }
    // The texts come from the source tree's resources, so the tests compare against the table as
    // it is there and not an installed copy.
    std::optional<fs::path> resourcesPath() const override { return fs::path(LIRANO_TEST_SOURCE_DIR) / "resources"; }
    std::optional<std::string> bundleIdentifier() const override { return "pro.tamsel.lirano.music"; }
    std::optional<std::string> infoValue(const std::string& key) const override {
        return key == "LiranoProductDisplayName" ? std::optional<std::string>("Lirano Music") : std::nullopt;
    }
    std::vector<std::string> preferredLanguages() const override { return {"zh-CN"}; }
    std::vector<fs::path> applicationSupportDirectories() const override { return {}; }
    fs::path userCacheDirectory() const override { return "/tmp"; }
    fs::path temporaryDirectory() const override { return "/tmp"; }
    fs::path homeDirectory() const override { return "/tmp"; }
    std::optional<std::string> environment(const std::string&) const override { return std::nullopt; }
    int processIdentifier() const override { return 1; }
    double millisecondsSinceProcessStart() const override { return 0; }
};

// Records what would be shown in the file manager and does nothing for the other requests, so a
// test starts no program and moves no file. `trash` returns the item's own path and leaves the
// file where it is.
class RecordingWorkspace final : public Workspace {
public:
    // One entry per call, so a test can tell one call with two files from two calls.
    std::vector<std::vector<fs::path>> revealed;
    void openUrl(const std::string&) override {}
    Status openApplication(const fs::path&, const std::vector<std::string>&) override { return {}; }
    void revealInFileManager(const std::vector<fs::path>& items) override { revealed.push_back(items); }
    Result<fs::path> trash(const fs::path& item) override { return item; }
    bool canMoveToTrash(const fs::path&) const override { return true; }
    bool reduceMotion() const override { return false; }
    void activate() override {}
    bool applicationActive() const override { return true; }
    void terminate() override {}
};

// A private message bus with a stand-in for the desktop's Email portal on it.
class FakeMailPortal {
public:
    // Starts the daemon, learns its address and connects to it twice. If the daemon cannot be
    // started or gives no address, both connections stay null, which `ready` reports, so tests
    // check that before they go on.
    FakeMailPortal() {
        // A bus of its own that starts no service: only what the test puts on it is there.
        gchar* folder = g_dir_make_tmp("lirano-test-bus-XXXXXX", nullptr);
        config_ = fs::path(folder) / "bus.conf";
        g_free(folder);
        std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                  "<auth>EXTERNAL</auth><policy context='default'><allow send_destination='*' eavesdrop='true'/>"
                                  "<allow eavesdrop='true'/><allow own='*'/></policy></busconfig>";
        const std::string option = "--config-file=" + config_.string();
        // Without forking, the daemon stays this process's own child and can be ended through
        // `daemon_`. Its address is printed to descriptor 1, the pipe read below.
        const char* argv[] = {"dbus-daemon", option.c_str(), "--nofork", "--print-address=1", nullptr};
        daemon_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
        if (!daemon_)
            return;
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        // Blocks until the daemon prints its address. The configuration names just a folder for
        // the socket, so the address cannot be known sooner. End of stream, when the daemon quit
        // first, gives null.
        char* address = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
        g_object_unref(out);
        if (!address)
            return;
        // The second flag makes GDBus greet the bus and receive a unique name, without which
        // neither the name request nor addressed signals would work.
        const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        // One connection plays the desktop and the other the application, so calls cross the bus
        // and the portal sees the client's own unique name as the sender.
        portal_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        client_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        g_free(address);
    }
    ~FakeMailPortal() {
        // The registration carries a pointer to this object, so it is removed before anything else
        // goes. It is 0 for a bus on which `serve` was not called.
        if (registration_)
            g_dbus_connection_unregister_object(portal_, registration_);
        for (GDBusConnection* connection : {portal_, client_})
            if (connection) {
                g_dbus_connection_close_sync(connection, nullptr, nullptr);
                g_object_unref(connection);
            }
        if (daemon_) {
            g_subprocess_force_exit(daemon_);
            g_object_unref(daemon_);
        }
        std::error_code ec;
        fs::remove_all(config_.parent_path(), ec);
    }
    bool ready() const { return portal_ && client_; }
    GDBusConnection* client() const { return client_; }

    // Puts the portal on the bus; `answer` is its Response code (0 sent, 2 failed).
    void serve(guint32 answer) {
        // Calls read this when they arrive, so it is set before the object can be reached.
        answer_ = answer;
        static const char* xml =
            "<node><interface name='org.freedesktop.portal.Email'>"
            "<method name='ComposeEmail'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
            "<arg type='o' direction='out'/></method>"
            "<property name='version' type='u' access='read'/></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeMailPortal::called, &FakeMailPortal::property, nullptr, {}};
        // Calls are delivered in the main context of the registering thread. `called` therefore
        // runs while a test spins the loop, and `mails` needs no lock.
        registration_ = g_dbus_connection_register_object(portal_, "/org/freedesktop/portal/desktop",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // The name is requested after the object is registered, so a call sent to the name finds
        // the object there. The request waits for the bus's answer, for at most five seconds.
        GVariantPtr reply(g_dbus_connection_call_sync(portal_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    }

    // What one ComposeEmail call carried. The portal receives open descriptors and not paths, so
    // an attachment is kept as its file status, whose inode tells which file it was.
    struct Mail {
        std::string parent;
        std::string subject;
        std::vector<struct stat> attachments;
    };
    std::vector<Mail> mails;

private:
    static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                              gpointer) {
        // `version` is the one property the interface declares, so the requested name need not be
        // looked at.
        return g_variant_new_uint32(3);
    }
    static void called(GDBusConnection* connection, const char* sender, const char*, const char*, const char*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeMailPortal*>(data);
        const char* parent = nullptr;
        GVariant* options = nullptr;
        // The parent string is borrowed from `parameters`, whereas the options come as a reference
        // of their own that is released further down.
        g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
        Mail mail;
        mail.parent = parent;
        const char* subject = nullptr;
        if (g_variant_lookup(options, "subject", "&s", &subject))
            mail.subject = subject;
        GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
        // The handles are positions in the message's descriptor list, not descriptors. A message
        // without a list yields -1 and adds no attachment.
        if (GVariant* handles = g_variant_lookup_value(options, "attachment_fds", G_VARIANT_TYPE("ah"))) {
            for (gsize i = 0; i < g_variant_n_children(handles); ++i) {
                gint32 index = -1;
                g_variant_get_child(handles, i, "h", &index);
                // The list hands out a duplicate, which belongs to this code and is closed after
                // the fstat.
                const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
                struct stat info {};
                if (fd >= 0 && ::fstat(fd, &info) == 0)
                    mail.attachments.push_back(info);
                if (fd >= 0)
                    ::close(fd);
            }
            g_variant_unref(handles);
        }
        const char* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        // The request path is built from the caller's unique name without its colon and with dots
        // replaced: ":1.5" and token "t" give ".../request/1_5/t". A client can thus work out the
        // path and listen there before it calls.
        std::string caller = sender + 1;
        for (char& c : caller)
            if (c == '.')
                c = '_';
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
        // Released after the path is built, because the token found above points into the options.
        g_variant_unref(options);
        self->mails.push_back(std::move(mail));
        // The method is answered first and the outcome follows as a signal on the returned path,
        // addressed to the caller alone. This is the order in which a portal client expects them.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_dbus_connection_emit_signal(connection, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", self->answer_, &results), nullptr);
    }

    fs::path config_;
    GSubprocess* daemon_ = nullptr;
    GDBusConnection* portal_ = nullptr;
    GDBusConnection* client_ = nullptr;
    guint registration_ = 0;
    guint32 answer_ = 0;
};

// Every label below `widget`, depth first.
void collectLabels(GtkWidget* widget, std::vector<GtkLabel*>& out) {
    // Hidden labels and those inside buttons are included, so a caller that cares about what is on
    // screen checks that they are mapped.
    if (GTK_IS_LABEL(widget))
        out.push_back(GTK_LABEL(widget));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collectLabels(child, out);
}

// Walks the tree with a stack and pushes children last to first, so they come off first to last
// and the titles follow the widgets' order, which callers compare. Buttons without a text label
// are left out.
std::vector<std::string> buttonTitles(GtkWindow* dialog) {
    std::vector<std::string> titles;
    std::vector<GtkWidget*> stack{GTK_WIDGET(dialog)};
    while (!stack.empty()) {
        GtkWidget* widget = stack.back();
        stack.pop_back();
        if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
            titles.emplace_back(gtk_button_get_label(GTK_BUTTON(widget)));
        for (GtkWidget* child = gtk_widget_get_last_child(widget); child; child = gtk_widget_get_prev_sibling(child))
            stack.push_back(child);
    }
    return titles;
}

// Looks at UTF-8 lead bytes: E3 to E9 cover U+3000 to U+9FFF, and EF followed by BC or BD covers
// the full-width forms. "中" is E4 B8 AD and counts, while "…" is E2 80 A6 and does not.
bool hasChinese(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && (next == 0xBC || next == 0xBD)))
            return true;
    }
    return false;
}

class DialogPresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* root = g_dir_make_tmp("lirano-dialog-test-XXXXXX", nullptr);
        folder_ = root;
        g_free(root);
        // Applications come from this folder and the system's (which has none
        // for audio here); GLib reads these before GTK starts and keeps them.
        fs::create_directories(folder_ / "data" / "applications");
        g_setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), TRUE);
        if (withPlayer_) {
            // The program behind the desktop entry is a recorder, so launching it leaves the
            // arguments it was given in the file "opened".
            player_ = recorder("fake-player", folder_ / "opened");
            std::ofstream(folder_ / "data" / "applications" / "lirano-test-player.desktop")
                << "[Desktop Entry]\nType=Application\nName=Lirano Test Player\nExec=" << player_.string()
                << " %F\nMimeType=audio/mpeg;\n";
            // What update-desktop-database writes when an application is installed.
            std::ofstream(folder_ / "data" / "applications" / "mimeinfo.cache")
                << "[MIME Cache]\naudio/mpeg=lirano-test-player.desktop;\n";
        }
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
        // The manager comes before the main window, so that one is framed and placed by it from
        // the start.
        manager_ = std::make_unique<WindowManager>();
        static int made = 0;
        const std::string id = "pro.tamsel.lirano.music.dialogtest" + std::to_string(++made);
        // The number gives each test in the process its own id, and the non-unique flag keeps the
        // application from handing over to a running instance.
        app_ = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
        // Registering emits the startup signal, which GTK requires before windows are added to an
        // application.
        ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
        ui_ = std::make_unique<GtkUserInterface>(app_, GtkUserInterface::Options{});
        window_ = std::dynamic_pointer_cast<ShellWindow>(ui_->createMainWindow(WindowSpec{}));
        ASSERT_TRUE(window_);
        window_->setTitle(copy_.brand());
        window_->setMinimumSize({900, 650});
        window_->makeKeyAndOrderFront();
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(main())); }));
        settle();

        // The name alone marks this as audio, since the bytes are 4096 letters. Its Chinese
        // characters also take a path outside ASCII through the mail and launch tests.
        audio_ = folder_ / "share" / "晨光小调.mp3";
        notice_ = folder_ / "share" / "SOURCE-LICENSE.txt";
        fs::create_directories(audio_.parent_path());
        std::ofstream(audio_) << std::string(4096, 'a');
        std::ofstream(notice_) << "notice";
    }
    void TearDown() override {
        // The picker goes first because its services call back into this fixture. `dialogs` needs
        // `window_` to leave the main window out, so the remaining dialogs are destroyed before
        // that is reset.
        picker_.reset();
        for (GtkWindow* dialog : dialogs())
            gtk_window_destroy(dialog);
        window_.reset();
        ui_.reset();
        if (app_)
            g_object_unref(app_);
        // Stopped once the windows are gone, so that they are not left without a manager while
        // they close.
        manager_.reset();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    GtkWindow* main() const { return window_->window(); }
    // The condition cannot hold, so the loop runs for the full time. That lets layout, focus
    // changes and the window manager's answers come in.
    void settle(int ms = 300) { spinUntil([] { return false; }, std::chrono::milliseconds(ms)); }
    // A snapshot of the visible toplevels apart from the main window. It takes no references, so a
    // pointer in it is good just as long as its dialog lives.
    std::vector<GtkWindow*> dialogs() const {
        std::vector<GtkWindow*> found;
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item; item = item->next)
            if (GTK_WINDOW(item->data) != main() && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found.push_back(GTK_WINDOW(item->data));
        g_list_free(all);
        return found;
    }
    // Waits for a dialog showing `heading` to be on screen and laid out.
    GtkWindow* dialogShowing(const std::string& heading) {
        GtkWindow* found = nullptr;
        // Matches by the heading's text, in whatever language it was asked for, and requires a
        // width so that measurements make sense. After ten seconds without a match the result is
        // null, which callers have to check.
        spinUntil([&] {
            for (GtkWindow* dialog : dialogs()) {
                std::vector<GtkLabel*> labels;
                collectLabels(GTK_WIDGET(dialog), labels);
                for (GtkLabel* label : labels)
                    if (heading == gtk_label_get_text(label) && gtk_widget_get_mapped(GTK_WIDGET(label)) &&
                        gtk_widget_get_width(GTK_WIDGET(label)) > 0)
                        found = dialog;
            }
            return found != nullptr;
        }, std::chrono::seconds(10));
        settle();
        return found;
    }
    // Modal, above the main window and centred on it, with its heading whole
    // and clear of the top edge.
    void expectPresentedLikeGtksOwn(GtkWindow* dialog, const std::string& heading) {
        // A failed ASSERT leaves this helper but not the test that called it, so callers check the
        // dialog again before they use it.
        ASSERT_NE(dialog, nullptr) << heading;
        EXPECT_EQ(gtk_window_get_transient_for(dialog), main()) << heading;
        EXPECT_TRUE(gtk_window_get_modal(dialog)) << heading;
        EXPECT_STREQ(gtk_window_get_title(dialog), gtk_window_get_title(main())) << heading;
        std::vector<GtkLabel*> labels;
        collectLabels(GTK_WIDGET(dialog), labels);
        GtkLabel* label = nullptr;
        for (GtkLabel* candidate : labels)
            if (heading == gtk_label_get_text(candidate))
                label = candidate;
        ASSERT_NE(label, nullptr) << heading;
        graphene_rect_t bounds;
        // Bounds are taken in the dialog's own coordinates, so y is the distance from its top edge
        // and x + width can be compared with its width.
        ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(label), GTK_WIDGET(dialog), &bounds));
        int minimum = 0;
        // A wrapping label's height depends on its width, so the minimum is asked for at the width
        // it was given; less height than that means lines are cut off.
        gtk_widget_measure(GTK_WIDGET(label), GTK_ORIENTATION_VERTICAL, static_cast<int>(bounds.size.width), &minimum,
                           nullptr, nullptr, nullptr);
        EXPECT_GE(bounds.origin.y, 12) << heading << ": the heading touches the top edge";
        EXPECT_GE(bounds.size.height, minimum) << heading << ": the heading is cut";
        EXPECT_GE(gtk_widget_get_width(GTK_WIDGET(dialog)), 300) << heading << ": narrower than GTK's own alerts";
        EXPECT_GE(bounds.origin.x, 0) << heading;
        EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(GTK_WIDGET(dialog))) << heading;
        // Placement is the window manager's work, so it is checked just where one runs. The
        // centres are halves rounded to whole pixels, which the tolerance of 2 allows for.
        if (manager_->running()) {
            const auto outer = frameRect(main());
            const auto inner = frameRect(dialog);
            ASSERT_TRUE(outer && inner);
            EXPECT_NEAR(inner->centerX(), outer->centerX(), 2) << heading << " is not centred on the window";
            EXPECT_NEAR(inner->centerY(), outer->centerY(), 2) << heading << " is not centred on the window";
        }
    }
    void screenshot(GtkWindow* dialog, const std::string& name) {
        // Without the variable, or with an empty one, nothing is saved and the test goes on as
        // before.
        const char* folder = g_getenv("LIRANO_SCREENSHOT_DIR");
        if (!folder || !*folder)
            return;
        fs::create_directories(folder);
        settle(500);
        EXPECT_TRUE(saveScreenshot(dialog, fs::path(folder) / (name + ".png"))) << name;
    }
    // A picker with the stand-in portal's bus (or none), the interface copy's texts.
    void makePicker(GDBusConnection* bus, std::string mailProgram = "") {
        GtkSharePicker::Services services;
        services.mainWindow = [this] { return main(); };
        services.workspace = &workspace_;
        // Texts are looked up when the picker asks for them, so a test can change the language
        // between two showings of the same picker.
        services.text = [this](const char* key, const char* fallback) { return copy_.text(key, fallback); };
        // Hands out the given connection, which belongs to the FakeMailPortal, so that object must
        // live as long as the picker may use the bus.
        services.bus = [bus] { return bus; };
        services.mailProgram = std::move(mailProgram);
        picker_ = std::make_shared<GtkSharePicker>(std::move(services));
    }
    GtkWindow* showPicker() {
        picker_->show({audio_, notice_}, *static_cast<WebView*>(nullptr));
        // The heading is looked up in the current language, so the locale must be set before this
        // is called.
        return dialogShowing(copy_.text("shareFiles", "分享文件"));
    }
    // Sends the response straight to the dialog, as a click on the button would, and so needs
    // neither the input focus nor XTEST.
    void answer(GtkWindow* dialog, int response) { gtk_dialog_response(GTK_DIALOG(dialog), response); }
    // Real key presses into `dialog`, which gets the input focus first.
    void press(GtkWindow* dialog, unsigned long key) {
        ASSERT_TRUE(focusWindow(dialog));
        // A dialog just shown may still be settling with the window manager.
        settle(150);
        // The widget argument plays no part in where the key goes; the focus taken above decides
        // that.
        pressChord(GTK_WIDGET(dialog), {key});
        settle(200);
    }
    // The title of the button that has the keyboard focus in `dialog`, if any.
    static std::string focusedButton(GtkWindow* dialog) {
        // The focus can sit on a widget inside the button, so the parents are climbed until a
        // button is met. Without one the result is an empty string.
        GtkWidget* focus = gtk_window_get_focus(dialog);
        while (focus && !GTK_IS_BUTTON(focus))
            focus = gtk_widget_get_parent(focus);
        const char* label = focus ? gtk_button_get_label(GTK_BUTTON(focus)) : nullptr;
        return label ? label : "";
    }
    // Presses Tab until the button titled `title` has the focus.
    bool tabTo(GtkWindow* dialog, const std::string& title) {
        // Twelve presses bound the search, so a dialog whose focus chain lacks the button fails
        // instead of looping. If the button already has the focus, no key is pressed.
        for (int i = 0; i < 12 && focusedButton(dialog) != title; ++i)
            press(dialog, XK_Tab);
        return focusedButton(dialog) == title;
    }
    // A program that writes its arguments, one a line, to `output`.
    fs::path recorder(const std::string& name, const fs::path& output) {
        const fs::path script = folder_ / name;
        // The shell creates the output file before printf has written to it, which is why tests
        // wait for a first line and not just for the file.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << output.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    std::vector<std::string> lines(const fs::path& file) {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    bool withPlayer_ = false;  // an application registered for the audio's type
    fs::path folder_, audio_, notice_, player_;
    std::unique_ptr<WindowManager> manager_;
    GtkApplication* app_ = nullptr;
    std::unique_ptr<GtkUserInterface> ui_;
    std::shared_ptr<ShellWindow> window_;
    ShippedTable system_;
    // Built from `system_`, which must therefore stay declared above it.
    NativeInterfaceCopy copy_{system_};
    RecordingWorkspace workspace_;
    std::shared_ptr<GtkSharePicker> picker_;
};

TEST_F(DialogPresentationTest, TheConsentQuestionIsParentedCentredAndSpeaksOneLanguage) {
    // Two languages with two presentations make four dialogs, each answered before the next is
    // shown.
    for (const char* locale : {"zh-CN", "en"}) {
        copy_.setLocale(locale);
        for (auto presentation : {AlertPresentation::Sheet, AlertPresentation::ApplicationModal}) {
            AlertSpec spec = microphoneConsentAlert(copy_);
            spec.presentation = presentation;
            std::optional<AlertResponse> response;
            // `show` delivers the answer through the callback, which writes to this iteration's
            // local, so the dialog is answered before the iteration ends.
            ui_->alerts().show(spec, [&](AlertResponse r) { response = r; });
            GtkWindow* dialog = dialogShowing(spec.messageText);
            expectPresentedLikeGtksOwn(dialog, spec.messageText);
            // The helper above has already recorded the failure; this just avoids using a null
            // dialog.
            if (!dialog)
                continue;
            const auto buttons = buttonTitles(dialog);
            // Compared as sets, because which buttons there are matters here and not their order.
            EXPECT_EQ(std::set<std::string>(buttons.begin(), buttons.end()),
                      std::set<std::string>(spec.buttons.begin(), spec.buttons.end()));
            if (std::string(locale) == "en") {
                for (const auto& text : std::vector<std::string>{spec.messageText, spec.informativeText, buttons[0], buttons[1]})
                    EXPECT_FALSE(hasChinese(text)) << text;
            }
            if (presentation == AlertPresentation::Sheet)
                screenshot(dialog, std::string("consent-dialog-") + (std::string(locale) == "en" ? "en" : "zh"));
            answer(dialog, kAlertFirstButtonReturn);
            ASSERT_TRUE(spinUntil([&] { return response.has_value(); }));
            EXPECT_TRUE(response->firstButton());
        }
    }
}

TEST_F(DialogPresentationTest, TheAboutPanelShowsTheCurrentTextsEveryTime) {
    // Shows the panel in one language and returns the options used, for comparison. It reports
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto panelFor = [&](const char* locale) {
        copy_.setLocale(locale);
        AboutPanelOptions options;
        options.applicationName = copy_.brand();
        options.applicationVersion = "1.2.3";
        options.credits = copy_.text("aboutDetails", "在本人电脑上创作音乐。模型按需下载，作品保存在本机。");
        options.windowTitle = copy_.text("about", "关于Lirano Music");
        ui_->showAboutPanel(options);
        EXPECT_TRUE(spinUntil([&] { return ui_->aboutPanel() && gtk_widget_get_mapped(GTK_WIDGET(ui_->aboutPanel())); }));
        settle();
        return options;
    };
    const auto chinese = panelFor("zh-CN");
    GtkWindow* panel = ui_->aboutPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(gtk_about_dialog_get_comments(GTK_ABOUT_DIALOG(panel)), chinese.credits.c_str());
    EXPECT_STREQ(gtk_window_get_title(panel), "关于Lirano Music");
    EXPECT_EQ(gtk_window_get_transient_for(panel), main());
    EXPECT_TRUE(gtk_window_get_modal(panel));

    const auto english = panelFor("en");
    // Asked for again, since the second showing may have made a new window and the old pointer may
    // no longer be good.
    panel = ui_->aboutPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(gtk_about_dialog_get_comments(GTK_ABOUT_DIALOG(panel)), english.credits.c_str());
    EXPECT_STREQ(gtk_window_get_title(panel), "About Lirano Music");
    EXPECT_EQ(gtk_window_get_transient_for(panel), main());
    screenshot(panel, "about-panel-en");
    // What is on screen is the English panel, and only it.
    std::vector<std::string> shown;
    // Collects the mapped labels of each open dialog, so that an older panel left behind the new
    // one would be found as well.
    for (GtkWindow* dialog : dialogs()) {
        std::vector<GtkLabel*> labels;
        collectLabels(GTK_WIDGET(dialog), labels);
        for (GtkLabel* label : labels)
            if (gtk_widget_get_mapped(GTK_WIDGET(label)))
                shown.emplace_back(gtk_label_get_text(label));
    }
    EXPECT_EQ(dialogs().size(), 1u);
    EXPECT_NE(std::find(shown.begin(), shown.end(), english.credits), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), chinese.credits), shown.end()) << "the Chinese panel is still shown";
    if (manager_->running()) {
        const auto outer = frameRect(main());
        const auto inner = frameRect(panel);
        ASSERT_TRUE(outer && inner);
        EXPECT_NEAR(inner->centerX(), outer->centerX(), 2);
        EXPECT_NEAR(inner->centerY(), outer->centerY(), 2);
    }
}

TEST_F(DialogPresentationTest, TheSharePickerOffersWhatTheDesktopCanDoInTheInterfaceLanguage) {
    FakeMailPortal portal;
    ASSERT_TRUE(portal.ready());
    // The portal is on the bus before the picker is made, so e-mail is among the choices from the
    // first showing.
    portal.serve(0);
    makePicker(portal.client());
    for (const char* locale : {"zh-CN", "en"}) {
        copy_.setLocale(locale);
        GtkWindow* dialog = showPicker();
        const std::string heading = copy_.text("shareFiles", "分享文件");
        expectPresentedLikeGtksOwn(dialog, heading);
        ASSERT_NE(dialog, nullptr);
        // With a portal present there are four choices; without it, or a mail program, the e-mail
        // one drops out, as a later test checks.
        const std::vector<std::string> expected{copy_.text("close", "关闭"), copy_.text("shareReveal", ""),
                                                copy_.text("shareEmail", ""), copy_.text("shareOpenWith", "")};
        EXPECT_EQ(buttonTitles(dialog), expected) << "left to right, the default at the right edge";
        if (std::string(locale) == "en") {
            for (const auto& text : buttonTitles(dialog))
                EXPECT_FALSE(hasChinese(text)) << text;
        }
        screenshot(dialog, std::string("share-picker-") + (std::string(locale) == "en" ? "en" : "zh"));
        answer(dialog, GtkSharePicker::kClose);
        // Waits for the picker to let go of its dialog, so the next language does not find the old
        // one still open.
        ASSERT_TRUE(spinUntil([&] { return picker_->picker() == nullptr; }));
    }
    // Showing and closing the picker twice must not have sent a mail or revealed a file.
    EXPECT_TRUE(portal.mails.empty());
    EXPECT_TRUE(workspace_.revealed.empty());
}

TEST_F(DialogPresentationTest, EmailHandsBothFilesToThePortalAsAttachments) {
    FakeMailPortal portal;
    ASSERT_TRUE(portal.ready());
    portal.serve(0);
    makePicker(portal.client());
    answer(showPicker(), GtkSharePicker::kEmail);
    ASSERT_TRUE(spinUntil([&] { return portal.mails.size() == 1; }));
    const auto& mail = portal.mails[0];
    EXPECT_EQ(mail.subject, audio_.filename().string());
    // On X11 the portal expects the parent window as "x11:" followed by its id; an empty string
    // would leave its dialog without a parent.
    EXPECT_EQ(mail.parent.rfind("x11:", 0), 0u) << "the portal is not told which window to stand above: " << mail.parent;
    ASSERT_EQ(mail.attachments.size(), 2u);
    // The portal received descriptors, so the files' inodes are compared. This shows that the
    // right files were opened and that the audio comes first.
    struct stat audio {}, notice {};
    ASSERT_EQ(::stat(audio_.c_str(), &audio), 0);
    ASSERT_EQ(::stat(notice_.c_str(), &notice), 0);
    EXPECT_EQ(mail.attachments[0].st_ino, audio.st_ino) << "the first attachment is not the audio";
    EXPECT_EQ(mail.attachments[1].st_ino, notice.st_ino) << "the second attachment is not the notice";
    // Gives an error dialog time to appear, since an immediate check would pass even if one were
    // on its way.
    settle(500);
    EXPECT_TRUE(dialogs().empty()) << "a handed-over mail shows no error";
}

TEST_F(DialogPresentationTest, AMailThePortalCouldNotComposeIsReportedAndTheFilesStay) {
    FakeMailPortal portal;
    ASSERT_TRUE(portal.ready());
    // The call itself succeeds and the failure arrives later in the Response signal, so the picker
    // has to listen for it to learn of it.
    portal.serve(2);
    makePicker(portal.client());
    answer(showPicker(), GtkSharePicker::kEmail);
    const std::string failure = copy_.text("shareFailed", "");
    GtkWindow* dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (GtkWindow* candidate : dialogs()) {
            std::vector<GtkLabel*> labels;
            collectLabels(GTK_WIDGET(candidate), labels);
            for (GtkLabel* label : labels)
                if (failure == gtk_label_get_text(label))
                    dialog = candidate;
        }
        return dialog != nullptr;
    })) << "the failure was not shown";
    EXPECT_EQ(gtk_window_get_transient_for(dialog), main());
    EXPECT_TRUE(fs::exists(audio_) && fs::exists(notice_));
}

TEST_F(DialogPresentationTest, WithoutAPortalAMailProgramComposesTheMail) {
    // `serve` is not called, so the portal's name has no owner here and the picker has to turn to
    // the mail program.
    FakeMailPortal bus;  // a bus with no portal on it
    ASSERT_TRUE(bus.ready());
    const fs::path called = folder_ / "mail-arguments";
    makePicker(bus.client(), recorder("fake-xdg-email", called).string());
    answer(showPicker(), GtkSharePicker::kEmail);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(called) && !lines(called).empty(); }));
    // Each argument is a line of its own, so the check covers their order and shows that each path
    // went over whole.
    EXPECT_EQ(lines(called), (std::vector<std::string>{"--subject", audio_.filename().string(), "--attach", audio_.string(),
                                                       "--attach", notice_.string()}));
}

TEST_F(DialogPresentationTest, WithNeitherPortalNorMailProgramEmailIsNotOffered) {
    FakeMailPortal bus;
    ASSERT_TRUE(bus.ready());
    makePicker(bus.client(), "");
    GtkWindow* dialog = showPicker();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(buttonTitles(dialog), (std::vector<std::string>{copy_.text("close", ""), copy_.text("shareReveal", ""),
                                                              copy_.text("shareOpenWith", "")}));
    answer(dialog, GtkSharePicker::kReveal);
    ASSERT_TRUE(spinUntil([&] { return workspace_.revealed.size() == 1; }));
    // Both files go over in a single call, the audio first.
    EXPECT_EQ(workspace_.revealed[0], (std::vector<fs::path>{audio_, notice_}));
}

class DialogPresentationWithPlayerTest : public DialogPresentationTest {
protected:
    // The flag is set in the constructor because gtest calls SetUp after it, and SetUp reads the
    // flag before GTK starts.
    DialogPresentationWithPlayerTest() { withPlayer_ = true; }
};

TEST_F(DialogPresentationWithPlayerTest, OpenWithLaunchesTheChosenApplicationWithTheAudio) {
    const fs::path opened = folder_ / "opened";
    FakeMailPortal bus;
    ASSERT_TRUE(bus.ready());
    makePicker(bus.client(), "");
    // Changing the language after the picker is made still takes effect, because its texts are
    // looked up on demand.
    copy_.setLocale("en");
    answer(showPicker(), GtkSharePicker::kOpenWith);
    const std::string heading = copy_.text("shareChooseApp", "");
    GtkWindow* chooser = dialogShowing(heading);
    expectPresentedLikeGtksOwn(chooser, heading);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser, picker_->chooser());
    std::vector<GtkLabel*> labels;
    collectLabels(GTK_WIDGET(chooser), labels);
    bool listed = false;
    for (GtkLabel* label : labels)
        listed = listed || std::string(gtk_label_get_text(label)) == "Lirano Test Player";
    EXPECT_TRUE(listed) << "the application registered for the audio's type is not offered";
    for (const auto& title : buttonTitles(chooser))
        EXPECT_FALSE(hasChinese(title)) << title;
    screenshot(chooser, "open-with-en");
    // Response 1 is the chooser's open button, as the test without an application looks it up, and
    // no row is picked beforehand.
    answer(chooser, 1);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(opened) && !lines(opened).empty(); }, std::chrono::seconds(10)));
    // The application is given the audio alone; the notice shared along with it is not passed on.
    EXPECT_EQ(lines(opened), (std::vector<std::string>{audio_.string()}));
}

TEST_F(DialogPresentationTest, EveryAlertButtonIsReachedFromTheKeyboardAndEscapeCancels) {
    if (!haveX11Input())
        GTEST_SKIP() << "no XTEST";
    AlertSpec spec;
    spec.messageText = copy_.brand();
    spec.informativeText = "确认继续吗？";
    spec.buttons = {copy_.text("confirm", "确认"), copy_.text("cancel", "取消")};
    // Shows the same question again for each key. It is found by its informative text, because the
    // message text is just the product's name.
    const auto ask = [&](std::optional<AlertResponse>& response) {
        ui_->alerts().show(spec, [&response](AlertResponse r) { response = r; });
        return dialogShowing(spec.informativeText);
    };
    // Return answers with the default (first) button.
    std::optional<AlertResponse> response;
    GtkWindow* dialog = ask(response);
    ASSERT_NE(dialog, nullptr);
    press(dialog, XK_Return);
    ASSERT_TRUE(spinUntil([&] { return response.has_value(); }, std::chrono::seconds(5))) << "Return did nothing";
    EXPECT_TRUE(response->firstButton());
    // Tab reaches the other button, and Return presses it.
    response.reset();
    dialog = ask(response);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(tabTo(dialog, spec.buttons[1])) << "Tab never reached " << spec.buttons[1];
    press(dialog, XK_Return);
    ASSERT_TRUE(spinUntil([&] { return response.has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(response->buttonIndex(), 1);
    // Escape closes it with no button, which every caller reads as its
    // cancel button (a confirm answers false, a replace keeps the file).
    response.reset();
    dialog = ask(response);
    ASSERT_NE(dialog, nullptr);
    press(dialog, XK_Escape);
    ASSERT_TRUE(spinUntil([&] { return response.has_value(); }, std::chrono::seconds(5))) << "Escape left it open";
    EXPECT_FALSE(response->firstButton());
    // A dismissed dialog has to be distinguishable from one answered with a button, hence no index
    // at all and not the cancel button's.
    EXPECT_FALSE(response->buttonIndex().has_value());
    EXPECT_TRUE(spinUntil([&] { return dialogs().empty(); }, std::chrono::seconds(5)));
}

TEST_F(DialogPresentationWithPlayerTest, TheSharePickersChoicesWorkFromTheKeyboard) {
    if (!haveX11Input())
        GTEST_SKIP() << "no XTEST";
    FakeMailPortal bus;
    ASSERT_TRUE(bus.ready());
    makePicker(bus.client(), "");
    // Tab and Return show the files in the file manager.
    GtkWindow* dialog = showPicker();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(tabTo(dialog, copy_.text("shareReveal", ""))) << "Tab never reached the reveal choice";
    press(dialog, XK_Return);
    ASSERT_TRUE(spinUntil([&] { return workspace_.revealed.size() == 1; }, std::chrono::seconds(5)));
    // Escape closes the picker and does nothing else.
    dialog = showPicker();
    ASSERT_NE(dialog, nullptr);
    press(dialog, XK_Escape);
    EXPECT_TRUE(spinUntil([&] { return dialogs().empty(); }, std::chrono::seconds(5))) << "Escape left the picker open";
    // The count still stands at the one from the first showing, so Escape did not trigger a
    // choice.
    EXPECT_EQ(workspace_.revealed.size(), 1u);
    // Return takes the default choice, opening with another application;
    // there the arrow keys pick an application and Return opens the audio.
    const fs::path opened = folder_ / "opened";
    press(showPicker(), XK_Return);
    GtkWindow* chooser = dialogShowing(copy_.text("shareChooseApp", ""));
    ASSERT_NE(chooser, nullptr);
    // Tabs until a row of the list has the focus, at most twelve times; the assertion after it
    // tells giving up from arriving.
    for (int i = 0; i < 12 && !GTK_IS_LIST_BOX_ROW(gtk_window_get_focus(chooser)); ++i)
        press(chooser, XK_Tab);
    ASSERT_TRUE(GTK_IS_LIST_BOX_ROW(gtk_window_get_focus(chooser))) << "Tab never reached the applications";
    press(chooser, XK_Down);
    press(chooser, XK_Return);
    ASSERT_TRUE(spinUntil([&] { return fs::exists(opened) && !lines(opened).empty(); }, std::chrono::seconds(10)))
        << "Return on an application did not open the audio";
    EXPECT_EQ(lines(opened), (std::vector<std::string>{audio_.string()}));
}

TEST_F(DialogPresentationTest, WithoutAnApplicationForTheAudioTheChooserSaysSo) {
    // `withPlayer_` is false here, so no desktop entry for the audio's type was written to the
    // data folder.
    FakeMailPortal bus;
    ASSERT_TRUE(bus.ready());
    makePicker(bus.client(), "");
    answer(showPicker(), GtkSharePicker::kOpenWith);
    GtkWindow* chooser = dialogShowing(copy_.text("shareChooseApp", ""));
    ASSERT_NE(chooser, nullptr);
    std::vector<GtkLabel*> labels;
    collectLabels(GTK_WIDGET(chooser), labels);
    bool said = false;
    for (GtkLabel* label : labels)
        said = said || copy_.text("shareNoApps", "") == gtk_label_get_text(label);
    EXPECT_TRUE(said);
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), 1);
    ASSERT_NE(open, nullptr);
    // With nothing to open the file with, the open button has to be greyed out, so the chooser
    // cannot be confirmed through it.
    EXPECT_FALSE(gtk_widget_get_sensitive(open));
}

}  // namespace
}  // namespace lirano::gtk::testing

G_GNUC_END_IGNORE_DEPRECATIONS
