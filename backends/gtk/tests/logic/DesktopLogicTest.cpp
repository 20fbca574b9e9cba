// Decisions of the backend that need no window: sender frames from origins,
// proxies for curl, the bundle and application id of a program, the Trash.
#include <gtest/gtest.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <csignal>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <unistd.h>

#include "DesktopWorkspace.h"
#include "GioSystemProxy.h"
#include "PageChannelHost.h"
#include "ProgramPaths.h"
#include "platform/posix/PosixProcessLauncher.h"
#include "platform/posix/UserEnvironment.h"
#include "support/Files.h"

namespace lirano::gtk {
namespace {

namespace fs = std::filesystem;

// GLib reads XDG_DATA_HOME once; point it at a private folder before any test runs.
const fs::path kDataHome = [] {
    // GLib replaces the trailing XXXXXX with unique characters, so test processes running side by
    // side each get a folder of their own. The returned string belongs to the caller and is freed
    // once the path has copied it.
    gchar* root = g_dir_make_tmp("lirano-desktop-test-XXXXXX", nullptr);
    fs::path path(root);
    g_free(root);
    // Set while the namespace's constants are initialised, before main runs a test. The trashed
    // items and the desktop entries written further down then stay in this folder instead of the
    // user's own data.
    setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    fs::create_directories(path / "data");
    return path;
}();

TEST(SenderFrameTest, OnlyHostOriginsKeepProtocolHostAndPort) {
    struct Row {
        const char* origin;
        const char* protocol;
        const char* host;
        int port;
    } rows[] = {
        {"http://127.0.0.1:8123", "http", "127.0.0.1", 8123},
        {"https://example.com", "https", "example.com", 0},  // the default port reads as 0
        {"http://localhost:80", "http", "localhost", 0},
        {"null", "", "", 0},
        {"", "", "", 0},
        {"blob:http://127.0.0.1:8123/6f1c", "", "", 0},
        {"data:text/html,hi", "", "", 0},
        {"about:blank", "", "", 0},
        {"file:///etc/passwd", "", "", 0},
        {"not an origin", "", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.origin);
        // The main-frame flag goes in as true for each row and has to come back unchanged, even
        // where the origin yields no protocol, host or port.
        const SenderFrame frame = senderFrameFrom(row.origin, true);
        EXPECT_TRUE(frame.isMainFrame);
        EXPECT_EQ(frame.protocol, row.protocol);
        EXPECT_EQ(frame.host, row.host);
        EXPECT_EQ(frame.port, row.port);
    }
}

TEST(SystemProxyTest, TheFirstUsableAnswerInCurlsForm) {
    using List = std::vector<std::string>;
    struct Row {
        List answer;
        std::optional<std::string> proxy;
    } rows[] = {
        {{"direct://"}, std::nullopt},
        {{}, std::nullopt},
        {{"http://proxy:3128", "direct://"}, "http://proxy:3128"},
        {{"socks://s:1080"}, "socks5://s:1080"},
        {{"socks4a://s:1080"}, "socks4a://s:1080"},
        {{"ftp://odd:21", "https://p:443"}, "https://p:443"},
        {{"weird", "direct://", "http://late:1"}, std::nullopt},
        {{"http://"}, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GioSystemProxy::choose(row.answer), row.proxy);
}

// The bundle is the path left after dropping the program's name, MacOS and Contents, and it must
// end in .app. Each refused row breaks one or more of these conditions.
TEST(ProgramPathsTest, TheBundleIsFoundFromTheProgramsPlaceOnly) {
    EXPECT_EQ(bundleOfProgram("/opt/Lirano Music.app/Contents/MacOS/lirano-music"), fs::path("/opt/Lirano Music.app"));
    EXPECT_EQ(bundleOfProgram("/opt/Lirano Music/Contents/MacOS/lirano-music"), std::nullopt);
    EXPECT_EQ(bundleOfProgram("/opt/X.app/Contents/bin/lirano-music"), std::nullopt);
    EXPECT_EQ(bundleOfProgram("/usr/bin/lirano-music"), std::nullopt);
}

TEST(ProgramPathsTest, ApplicationIdsTellBundlesApartAndAreValid) {
    const auto a = applicationIdFor("pro.tamsel.lirano.music", "/opt/A/Lirano Music.app");
    const auto again = applicationIdFor("pro.tamsel.lirano.music", "/opt/A/./Lirano Music.app");
    const auto b = applicationIdFor("pro.tamsel.lirano.music", "/opt/B/Lirano Music.app");
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    EXPECT_TRUE(g_application_id_is_valid(a.c_str()));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. An element of an application id may not begin with a digit, so the letter b keeps the
    // last one valid whatever follows it.
    EXPECT_EQ(a.rfind("pro.tamsel.lirano.music.b", 0), 0u);
}

// The scheme is compared without regard to case, and it needs its colon: the bare word https is
// refused, as is plain http.
TEST(WorkspaceTest, OnlyHttpsAndMailtoGoToTheDesktop) {
    EXPECT_TRUE(DesktopWorkspace::externalScheme("https://example.com/x"));
    EXPECT_TRUE(DesktopWorkspace::externalScheme("HTTPS://example.com/x"));
    EXPECT_TRUE(DesktopWorkspace::externalScheme("mailto:a@b.c"));
    for (const char* refused : {"http://example.com", "file:///etc", "javascript:alert(1)", "ssh://h", "", "https"})
        EXPECT_FALSE(DesktopWorkspace::externalScheme(refused)) << refused;
}

TEST(WorkspaceTest, TrashMovesTheItemAndSaysWhereItWent) {
    const fs::path folder = kDataHome / "Old Copy.app";
    fs::create_directories(folder / "Contents");
    // The temporary stream closes at the end of this statement, so the marker is complete on disk
    // before the folder is moved.
    std::ofstream(folder / "Contents" / "marker") << "x";
    DesktopWorkspace workspace;
    auto first = workspace.trash(folder);
    ASSERT_TRUE(first) << first.error().description;
    EXPECT_FALSE(fs::exists(folder));
    // Finding the marker below the returned path shows that the contents moved too, and that the
    // path names the item itself rather than the folder holding it.
    EXPECT_TRUE(fs::exists(*first / "Contents" / "marker")) << first->string();

    // A second item of the same name goes to its own place in the trash.
    fs::create_directories(folder);
    auto second = workspace.trash(folder);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(fs::is_directory(*second));

    auto missing = workspace.trash(kDataHome / "nothing here");
    EXPECT_FALSE(missing);
}

TEST(WorkspaceTest, OnlyABundleTheUserOwnsInAFolderTheUserMayChangeCanBeTrashed) {
    DesktopWorkspace workspace;
    const fs::path parent = kDataHome / "Programs 程序";
    const fs::path bundle = parent / "Lirano Music.app";
    fs::create_directories(bundle / "Contents");
    EXPECT_TRUE(workspace.canMoveToTrash(bundle));
    EXPECT_FALSE(workspace.canMoveToTrash(parent / "Missing.app"));
    // The refusal needs a different setup for each kind of user: root is not held back by a
    // folder's permission bits, and an ordinary user cannot give a file to someone else.
    if (::getuid() == 0) {
        // As a package leaves it: owned by someone else (root can make that so).
        ASSERT_EQ(::chown(bundle.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(workspace.canMoveToTrash(bundle));
        ASSERT_EQ(::chown(bundle.c_str(), 0, 0), 0);
    } else {
        // In a folder the user cannot change.
        fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(workspace.canMoveToTrash(bundle));
        fs::permissions(parent, fs::perms::owner_all);
    }
    // With the owner or the permissions restored the same bundle is accepted again, so the refusal
    // came from the one condition that was changed.
    EXPECT_TRUE(workspace.canMoveToTrash(bundle));
}

TEST(WorkspaceTest, OpeningAnotherCopyNeedsItsProgram) {
    DesktopWorkspace workspace;
    const fs::path bundle = kDataHome / "Broken.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    EXPECT_FALSE(workspace.openApplication(bundle, {}));

    // A copy whose program exists is started with exactly the given arguments.
    const fs::path marker = kDataHome / "started-with";
    const fs::path program = DesktopWorkspace::programOf(bundle);
    // The shell's printf repeats its format for each argument, so an argument split at its space
    // would show as two|words| instead of two words|. Writing to a .tmp name and renaming it means
    // the wait below cannot find a half-written marker.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << marker.string() << ".tmp'\nmv '"
                           << marker.string() << ".tmp' '" << marker.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(workspace.openApplication(bundle, {"--run", "two words"}));
    // Waits at most 500 times 10 ms, about five seconds. If the marker never appears, the text
    // read is empty and the comparison fails.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i)
        g_usleep(10000);
    std::ifstream in(marker);
    std::string seen((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(seen, "--run|two words|");
}

TEST(WorkspaceTest, RunningCopiesAreFoundByTheirBundleAndStartedOnRequest) {
    DesktopWorkspace workspace;
    const fs::path bundle = kDataHome / "Earlier Copy.app";
    const fs::path program = DesktopWorkspace::programOf(bundle);
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    // Gives the process id of the copy running from this bundle, or 0 when none is listed, which
    // lets the wait below use the result as its condition.
    const auto listed = [&] {
        for (const auto& running : workspace.runningApplications())
            if (running.bundle == bundle)
                return running.processIdentifier;
        return 0;
    };
    EXPECT_EQ(listed(), 0);
    std::optional<Result<fs::path>> opened;
    // The copy runs its program with no arguments; sleep(1) without one
    // fails at once, so start it through openApplication with an argument.
    ASSERT_TRUE(workspace.openApplication(bundle, {"30"}));
    int pid = 0;
    for (int i = 0; i < 500 && !(pid = listed()); ++i)
        g_usleep(10000);
    // This must stop the test before the kill that follows: a process id of 0 there would signal
    // the test's whole process group.
    ASSERT_GT(pid, 0) << "the running copy was not listed";
    ::kill(pid, SIGKILL);
    workspace.openApplicationInstance(kDataHome / "Missing.app", [&](Result<fs::path> result) { opened = result; });
    // Checked without running a main loop, so for a missing bundle the completion has to run
    // before the call returns. The outer optional tells that it ran, the inner result that opening
    // failed.
    ASSERT_TRUE(opened);
    EXPECT_FALSE(*opened);
    // Dots become slashes and the hyphen becomes an underscore, because an element of a D-Bus
    // object path may hold only letters, digits and underscores.
    EXPECT_EQ(DesktopWorkspace::objectPathOf("pro.tamsel.lirano-music.b12"), "/pro/tamsel/lirano_music/b12");
}


// The program's start-up settings (how GTK renders, where the web engine
// draws) are for the program itself: the browser a page link opens and the
// tools it runs get the user's environment as it was, a value the user set
// included.
std::map<std::string, std::string> environmentIn(const std::string& text) {
    std::map<std::string, std::string> variables;
    std::istringstream lines(text);
    // Each line is split at its first equals sign, so A=b=c gives A the value b=c. Lines without
    // one are dropped.
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            variables[line.substr(0, equals)] = line.substr(equals + 1);
    return variables;
}

TEST(UserEnvironmentTest, ProgramsTheShellStartsGetTheUsersEnvironmentAsItWas) {
    ::unsetenv("GSK_RENDERER");
    ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ::setenv("GDK_DEBUG", "misc", 1);
    ::setenv("LIRANO_USERS_OWN", "kept", 1);
    // As the program's early start does on a machine without a GPU render node.
    setForThisProgram("GSK_RENDERER", "cairo", Overwrite::Yes);
    // The user's value misc is replaced for this process only; the programs started below must see
    // misc again. The other two settings were unset before, so there they must be absent
    // altogether.
    setForThisProgram("GDK_DEBUG", "gl-disable", Overwrite::Yes);
    setForThisProgram("WEBKIT_DISABLE_DMABUF_RENDERER", "1", Overwrite::No);
    ASSERT_STREQ(std::getenv("GSK_RENDERER"), "cairo");

    const fs::path seenByBrowser = kDataHome / "browser-environment";
    const fs::path handler = kDataHome / "browser.sh";
    // The file gets its final name only after env has succeeded, so its existence tells the wait
    // below that it is complete.
    std::ofstream(handler) << "#!/bin/sh\nenv > '" << seenByBrowser.string() << ".part' && mv '" << seenByBrowser.string()
                           << ".part' '" << seenByBrowser.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    fs::create_directories(kDataHome / "data" / "applications");
    std::ofstream(kDataHome / "data" / "applications" / "lirano-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    // Makes the entry above the default for https links, so openUrl starts the script. The script
    // ignores the address it is given, and no page is fetched.
    std::ofstream(kDataHome / "data" / "applications" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=lirano-test-browser.desktop\n";

    DesktopWorkspace workspace;
    workspace.openUrl("https://127.0.0.1:9/page");
    const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    // Iterates the default main context without blocking, so the deadline is checked even when no
    // event arrives. It sleeps only when there was nothing to dispatch.
    while (!fs::exists(seenByBrowser) && g_get_monotonic_time() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(10000);
    ASSERT_TRUE(fs::exists(seenByBrowser)) << "the test browser was not started";

    const fs::path seenByTool = kDataHome / "tool-environment";
    PosixProcessLauncher launcher;
    ProcessSpec spec;
    spec.executable = "/usr/bin/env";
    spec.standardOutput = OutputTarget::toFile(seenByTool);
    // Waiting on the future blocks this thread without running the main loop, so the termination
    // callback must not depend on that loop. Once the tool has ended its output file is complete,
    // and no rename is needed.
    std::promise<int> ended;
    spec.onTermination = [&ended](int status) { ended.set_value(status); };
    auto tool = launcher.create(std::move(spec));
    ASSERT_TRUE(tool->launch());
    ASSERT_EQ(ended.get_future().get(), 0);

    for (const auto& seen : {seenByBrowser, seenByTool}) {
        SCOPED_TRACE(seen.filename().string());
        // An unreadable file counts as an empty environment. That alone would satisfy the two
        // absence checks, but the expected misc and kept then fail.
        const auto variables = environmentIn(readWholeFile(seen).value_or(""));
        EXPECT_EQ(variables.count("GSK_RENDERER"), 0u);
        EXPECT_EQ(variables.count("WEBKIT_DISABLE_DMABUF_RENDERER"), 0u);
        // The count is asked first because at throws for a missing key; a missing variable is
        // reported as an empty value instead.
        EXPECT_EQ(variables.count("GDK_DEBUG") ? variables.at("GDK_DEBUG") : "", "misc");
        EXPECT_EQ(variables.count("LIRANO_USERS_OWN") ? variables.at("LIRANO_USERS_OWN") : "", "kept");
    }
}

}  // namespace
}  // namespace lirano::gtk
