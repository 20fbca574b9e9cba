/*
 * Carries out requests to the surrounding desktop: opening addresses, starting and finding other
 * copies of the application, revealing files and moving them to the trash. Most desktop calls are
 * asynchronous, and their callbacks either log a failure or move on to the next fallback. A reveal
 * hands one request object from the file manager to the portal, and ends with a plain folder open
 * if both fail. Trashing compares the trash records before and after the move to learn where the
 * item went. Activation, the active state and termination go through hooks that have to be set
 * first.
 */
#include "DesktopWorkspace.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "CallbackGuard.h"
#include "GObjectPtr.h"
#include "GlibLog.h"
#include "ProgramPaths.h"
#include "SessionBus.h"
#include "UserLaunchContext.h"
#include "platform/posix/PosixSystemInfo.h"

namespace lirano::gtk {

namespace fs = std::filesystem;

namespace {

void logNotice(const std::string& message) { backendLog().write("desktop", LogLevel::Notice, message); }

std::string fileUri(const fs::path& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    return takeString(g_file_get_uri(file.get()));
}

// The last resort of a reveal: the folder itself in whatever opens folders.
void openFolder(const fs::path& folder) {
    const std::string uri = fileUri(folder);
    g_app_info_launch_default_for_uri_async(uri.c_str(), userLaunchContext().get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            guard("open folder", [&] {
                // Takes back the string allocated for this call, so it is freed on success and on
                // failure.
                std::unique_ptr<std::string> uri(static_cast<std::string*>(data));
                GError* raw = nullptr;
                if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
                    GErrorPtr error(raw);
                    logNotice("Could not open folder " + *uri + ": " + errorText(error.get()));
                }
            });
        },
        new std::string(uri));
}

// State that outlives the function starting a reveal. Ownership goes through each call's user
// data, and the callback that receives it must take it back or it leaks.
struct RevealRequest {
    std::vector<fs::path> items;
    GObjectPtr<GDBusConnection> bus;
};

// The portal opens the folder holding a file and selects it where it can.
void revealThroughPortal(std::unique_ptr<RevealRequest> request) {
    const fs::path& first = request->items.front();
    // O_PATH gives a descriptor that only identifies the file, so an item the user may not read
    // can still be revealed.
    const int fd = ::open(first.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 || !request->bus) {
        if (fd >= 0)
            ::close(fd);
        openFolder(first.parent_path());
        return;
    }
    GObjectPtr<GUnixFDList> fds(G_UNIX_FD_LIST(g_unix_fd_list_new_from_array(&fd, 1)));  // takes the descriptor
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Fetched before the call because release() stands among its arguments, and C++ does not fix
    // the order in which arguments are evaluated.
    GDBusConnection* bus = request->bus.get();
    // The 0 for the "h" argument is an index into the descriptor list, not a descriptor number.
    g_dbus_connection_call_with_unix_fd_list(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.OpenURI", "OpenDirectory", g_variant_new("(sha{sv})", "", 0, &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, fds.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
            guard("reveal through the portal", [&] {
                GError* raw = nullptr;
                GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr,
                                                                                   result, &raw));
                GErrorPtr error(raw);
                // Any reply counts as success. A D-Bus error, or no answer within 5000 ms, gives
                // null and opens the first item's folder instead.
                if (!reply)
                    openFolder(request->items.front().parent_path());
            });
        },
        request.release());
}

}  // namespace

bool DesktopWorkspace::externalScheme(const std::string& url) {
    // Interned and lower case; not to be freed.
    const char* scheme = g_uri_peek_scheme(url.c_str());
    // Text without a scheme, such as /etc/hosts, gives null and is refused, as is http. HTTPS in
    // capitals passes because the scheme arrives in lower case.
    return scheme && (std::strcmp(scheme, "https") == 0 || std::strcmp(scheme, "mailto") == 0);
}

void DesktopWorkspace::openUrl(const std::string& url) {
    // Only the browser and the mail program are ever asked; any other scheme
    // could name a local handler with its own idea of what the rest means.
    if (!externalScheme(url)) {
        logNotice("Refused to open an address that is neither https nor mailto");
        return;
    }
    g_app_info_launch_default_for_uri_async(url.c_str(), userLaunchContext().get(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            guard("open address", [&] {
                GError* raw = nullptr;
                if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
                    GErrorPtr error(raw);
                    // The address itself is kept out of the log, here and in the refusal above.
                    logNotice("The desktop could not open an address: " + errorText(error.get()));
                }
            });
        },
        nullptr);
}

fs::path DesktopWorkspace::programOf(const fs::path& bundle) { return bundle / "Contents" / "MacOS" / "lirano-music"; }

Status DesktopWorkspace::openApplication(const fs::path& bundle, const std::vector<std::string>& arguments) {
    const fs::path program = programOf(bundle);
    struct stat info {};
    // Checked first so that a missing or non-executable program gets error 1 with its path, apart
    // from error 2 for a failed start. stat follows links, so a link to a regular file passes.
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0)
        return fail("LiranoWorkspace", 1, "The application has no program at " + program.string());
    // The array borrows its strings from program and arguments, which must stay unchanged until
    // the spawn. The closing null marks its end.
    std::vector<const gchar*> argv{program.c_str()};
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
    // The child does not keep this program's current folder in use. Relative paths among the
    // arguments resolve against /, so callers should pass absolute ones.
    g_subprocess_launcher_set_cwd(launcher.get(), "/");
    useUserEnvironment(launcher.get());
    // Its own session: the other copy must outlive this one, whatever
    // happens to this process group when this copy quits.
    g_subprocess_launcher_set_child_setup(launcher.get(), [](gpointer) { setsid(); }, nullptr, nullptr);
    GError* raw = nullptr;
    GObjectPtr<GSubprocess> child(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw));
    GErrorPtr error(raw);
    // A child object means only that the program was started. Nothing waits for it, and dropping
    // the GSubprocess reference does not end it.
    if (!child)
        return fail("LiranoWorkspace", 2, errorText(error.get()));
    return {};
}

// Takes a snapshot: a listed process may have ended by the time the caller uses it. The calling
// process is not filtered out.
std::vector<RunningApplication> DesktopWorkspace::runningApplications() const {
    std::vector<std::pair<int, fs::path>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process folders have names made of digits alone. Skipping the rest, such as self or
        // meminfo, also ensures that stoi below gets a number.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        // The folder normally belongs to the user the process runs as. A process that ended since
        // the listing fails here and is skipped.
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        std::error_code linkError;
        // The exe link names the file being executed, whatever the process calls itself. It cannot
        // be read for a process that has ended or may not be inspected.
        const fs::path program = fs::read_symlink(entry.path() / "exe", linkError);
        if (linkError)
            continue;
        if (auto bundle = bundleOfProgram(program))
            found.emplace_back(std::stoi(name), *bundle);
    }
    // The pair starts with the numeric id, so 900 sorts before 1200, which it would not as text.
    std::sort(found.begin(), found.end());
    std::vector<RunningApplication> running;
    for (const auto& [pid, bundle] : found)
        running.push_back(RunningApplication{bundle, pid});
    return running;
}

// Follows GApplication's own mapping, since another path would reach no object: org.example.My-App
// becomes /org/example/My_App. D-Bus allows no hyphen in an object path.
std::string DesktopWorkspace::objectPathOf(const std::string& applicationId) {
    std::string path = "/" + applicationId;
    for (char& c : path)
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    return path;
}

void DesktopWorkspace::activateApplication(const RunningApplication& application) {
    if (!application.bundle)
        return;
    // The copy's id is made as this program makes its own: its bundle
    // identifier (from its Info.plist) and its bundle's place.
    PosixSystemInfo copy(programOf(*application.bundle), [](const std::string&) { return std::nullopt; });
    // This must equal the id the other copy registered, because it serves as the bus name and also
    // yields the object path. The built-in identifier is used when the bundle gives none.
    const std::string id = applicationIdFor(copy.bundleIdentifier().value_or(LIRANO_BUNDLE_IDENTIFIER), *application.bundle);
    GErrorPtr error;
    GObjectPtr<GDBusConnection> bus = sessionBus(&error);
    if (!bus) {
        logNotice("No session bus to activate another copy: " + errorText(error.get()));
        return;
    }
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
    // NO_AUTO_START keeps the bus from launching a service for this name, so a copy that has quit
    // in the meantime gives an error and is not started again.
    g_dbus_connection_call(bus.get(), id.c_str(), objectPathOf(id).c_str(), "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", &platform), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            guard("activate another copy", [&] {
                GError* raw = nullptr;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                GErrorPtr error(raw);
                if (!reply)
                    logNotice("The other copy did not come to the front: " + errorText(error.get()));
            });
        },
        nullptr);
}

void DesktopWorkspace::openApplicationInstance(const fs::path& bundle,
                                               std::function<void(Result<fs::path>)> completion) {
    // The completion runs before this function returns, on failure as well as success, and must be
    // callable because it is not checked for being empty.
    auto started = openApplication(bundle, {});
    if (!started) {
        completion(fail(started.error()));
        return;
    }
    completion(bundle);
}

// Tries the file manager with all the items, then the portal with the first one, then that item's
// folder. Both of the first two need the session bus, so without it the folder is opened directly.
void DesktopWorkspace::revealInFileManager(const std::vector<fs::path>& items) {
    if (items.empty())
        return;
    auto request = std::make_unique<RevealRequest>();
    request->items = items;
    request->bus = sessionBus();
    if (!request->bus) {
        openFolder(items.front().parent_path());
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& item : items)
        g_variant_builder_add(&uris, "s", fileUri(item).c_str());
    GDBusConnection* bus = request->bus.get();
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owned from here on: the request is freed when the file manager replied, or moved
            // into the portal step when it did not.
            std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
            guard("reveal in the file manager", [&] {
                GError* raw = nullptr;
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                GErrorPtr error(raw);
                if (!reply)
                    revealThroughPortal(std::move(request));
            });
        },
        request.release());
}

namespace {

// The trash keeps a .trashinfo beside every entry, naming the original path.
std::set<fs::path> entriesFor(const fs::path& trashRoot, const std::string& recordedPath) {
    std::set<fs::path> found;
    std::error_code error;
    // A trash that does not exist yet sets the error code and yields no entries, so the set stays
    // empty.
    for (const auto& entry : fs::directory_iterator(trashRoot / "info", error)) {
        if (entry.path().extension() != ".trashinfo")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        // Records are percent-encoded and are decoded before the comparison: Path=/home/a%20b
        // matches /home/a b. Dropping .trashinfo from the record's name gives the entry's name
        // under files, so a.txt.trashinfo stands for files/a.txt.
        while (std::getline(in, line))
            if (line.rfind("Path=", 0) == 0 && takeString(g_uri_unescape_string(line.c_str() + 5, nullptr)) == recordedPath)
                found.insert(trashRoot / "files" / entry.path().stem());
    }
    return found;
}

// Where the item may land: the home trash with its absolute path, or the
// trash at the top of another file system (.Trash-<uid> or .Trash/<uid>)
// with the path relative to that top.
std::vector<std::pair<fs::path, std::string>> trashCandidates(const fs::path& absolute) {
    std::vector<std::pair<fs::path, std::string>> candidates{
        {fs::path(g_get_user_data_dir()) / "Trash", absolute.string()}};
    struct stat itemInfo {};
    // lstat takes the device of a link itself, not of its target. If the item cannot be examined,
    // only the home trash is searched.
    if (::lstat(absolute.c_str(), &itemInfo) != 0)
        return candidates;
    // Climbs while the parent is on the item's device, or until the root, which is its own parent.
    // For /mnt/usb/a/b.txt on a disk mounted at /mnt/usb, top goes from /mnt/usb/a to /mnt/usb and
    // stops because /mnt is on another device. The recorded path is then a/b.txt.
    fs::path top = absolute.parent_path();
    for (fs::path up = top.parent_path(); up != top; top = up, up = top.parent_path()) {
        struct stat upInfo {};
        if (::stat(up.c_str(), &upInfo) != 0 || upInfo.st_dev != itemInfo.st_dev)
            break;
    }
    const std::string relative = absolute.lexically_relative(top).string();
    const std::string uid = std::to_string(::getuid());
    candidates.emplace_back(top / (".Trash-" + uid), relative);
    candidates.emplace_back(top / ".Trash" / uid, relative);
    return candidates;
}

}  // namespace

Result<fs::path> DesktopWorkspace::trash(const fs::path& item) {
    std::error_code ec;
    // The records are compared as text, so the path is made absolute and "." and ".." are removed
    // first. Links in it are not resolved.
    const fs::path absolute = fs::absolute(item, ec).lexically_normal();
    // Entries of the same name may already be in the trash (and deletion
    // dates have whole seconds only): the new entry is the one that was not
    // there before.
    const auto candidates = trashCandidates(absolute);
    // Has to be filled before the item is moved. Set i belongs to candidate i, which the search
    // afterwards relies on.
    std::vector<std::set<fs::path>> before;
    for (const auto& [root, recorded] : candidates)
        before.push_back(entriesFor(root, recorded));
    GObjectPtr<GFile> file(g_file_new_for_path(absolute.c_str()));
    GError* raw = nullptr;
    if (!g_file_trash(file.get(), nullptr, &raw)) {
        GErrorPtr error(raw);
        return fail("LiranoTrash", error ? error->code : 0, errorText(error.get()));
    }
    // If a.txt from the same folder was trashed earlier, before holds files/a.txt. The second scan
    // also finds, say, files/a.2.txt, and that new entry is returned.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        for (const auto& entry : entriesFor(candidates[i].first, candidates[i].second))
            if (!before[i].count(entry))
                return entry;
    // Trashed, but the desktop keeps its trash somewhere unknown: an empty path says so.
    return fs::path();
}

bool DesktopWorkspace::canMoveToTrash(const fs::path& item) const {
    std::error_code ec;
    const fs::path absolute = fs::absolute(item, ec).lexically_normal();
    // The root folder and a path ending in a slash have no file name, so both answer false.
    if (ec || !absolute.has_filename())
        return false;
    struct stat info {};
    // For a link, the owner of the link itself counts, since the link is what would be moved.
    if (::lstat(absolute.c_str(), &info) != 0 || info.st_uid != ::getuid())
        return false;
    // A directory moved to another folder gets a new "..", which takes write access to it as well.
    if (S_ISDIR(info.st_mode) && ::access(absolute.c_str(), W_OK) != 0)
        return false;
    // Taking an entry out of a folder needs write and search permission on that folder, whatever
    // the item's own mode.
    return ::access(absolute.parent_path().c_str(), W_OK | X_OK) == 0;
}

bool DesktopWorkspace::reduceMotion() const {
    // GTK has no default settings without a display; motion is then not reduced.
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return false;
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

void DesktopWorkspace::activate() {
    // Until the hooks are set, activate and terminate do nothing and applicationActive answers
    // false.
    if (hooks_.activate)
        hooks_.activate();
}

bool DesktopWorkspace::applicationActive() const { return hooks_.active && hooks_.active(); }

void DesktopWorkspace::terminate() {
    if (hooks_.terminate)
        hooks_.terminate();
}

}  // namespace lirano::gtk
