/*
 * Finds out whether bubblewrap can build a sandbox on this machine. The setup step collects the
 * inputs from the environment and the accessibility bus; the probe then looks for the bus sockets
 * with stat, runs bwrap around /bin/true under a time limit, and returns the first failure it
 * meets. No state is kept between calls. The bus call can block for 3 s and the trial run for
 * about 5 s.
 */
#include "WebProcessSandbox.h"

#include <gio/gio.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "GObjectPtr.h"
#include "SessionBus.h"

extern char** environ;

namespace lirano::gtk {

namespace {

// A sandbox that starts at all starts in milliseconds (5-7 ms measured);
// one that hangs is as unusable as one that fails.
constexpr int kProbeMilliseconds = 5000;

// The accessibility bus, which WebKit also hands to a proxy of its own.
std::optional<std::string> accessibilityBusAddress() {
    GObjectPtr<GDBusConnection> bus = sessionBus();
    if (!bus)
        return std::nullopt;
    // Without a session bus, or when the call fails or takes longer than 3000 ms, there is simply
    // no address to check; that does not count as a sandbox failure.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                                                  &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const gchar* address = nullptr;
    // "&s" borrows the string from the reply, so it is copied before the reply is released.
    g_variant_get(reply, "(&s)", &address);
    std::optional<std::string> result = address ? std::optional<std::string>(address) : std::nullopt;
    g_variant_unref(reply);
    return result;
}

// Runs the program with a deadline; the exit status (or -1) and the first
// line it wrote to standard error.
std::pair<int, std::string> runWithDeadline(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy that dup2 places on
    // standard error survives there.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {-1, std::string("pipe: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end has to be closed too, or the read loop would never see the end of the
    // output and would run into the deadline each time.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        // posix_spawn returns its error number instead of setting errno.
        return {-1, std::string("cannot run ") + arguments[0] + ": " + std::strerror(spawned)};
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeMilliseconds);
    bool timedOut = false;
    for (;;) {
        // The time left is worked out anew on each pass, so neither output nor interrupted calls
        // extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // Zero from poll means the time ran out; a negative value is an error and leaves
            // timedOut false.
            timedOut = ready == 0;
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Reading goes on past the limit, only without storing, so a talkative child cannot block
        // on a full pipe. The text can reach at most 4095 + 512 = 4607 bytes.
        if (output.size() < 4096)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    // The kill comes before this wait, which would otherwise last as long as a hanging child. The
    // wait also reaps the child, so no zombie is left.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string line = output.substr(0, output.find('\n'));
    if (timedOut)
        return {-1, "no answer within " + std::to_string(kProbeMilliseconds / 1000) + " s"};
    // A child ended by a signal has no exit status and is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, line};
}

}  // namespace

SandboxProbeSetup sandboxProbeSetup() {
    SandboxProbeSetup setup;
    const char* disabled = g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    setup.sandboxDisabled = disabled && std::strcmp(disabled, "0") != 0;
    // With the sandbox off the addresses are not needed, so the blocking bus call is spared.
    if (setup.sandboxDisabled)
        return setup;
    if (const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        setup.busAddresses.emplace_back(session);
    if (auto accessibility = accessibilityBusAddress())
        setup.busAddresses.push_back(std::move(*accessibility));
    return setup;
}

// For "unix:path=/tmp/a%20b,guid=1" the path starts at 10 and ends at the comma, giving
// "/tmp/a%20b" with the escape left in. Without a comma the length is huge and substr stops at the
// end of the string. A path without '%' gives nothing, as does an address without "path=".
std::optional<std::string> escapedSocketPath(const std::string& address) {
    if (address.rfind("unix:", 0) != 0)
        return std::nullopt;
    const auto start = address.find("path=");
    if (start == std::string::npos)
        return std::nullopt;
    const auto from = start + std::strlen("path=");
    const std::string path = address.substr(from, address.find(',', from) - from);
    if (path.find('%') == std::string::npos)
        return std::nullopt;
    return path;
}

std::optional<SandboxFailure> probeWebProcessSandbox(const SandboxProbeSetup& setup) {
    if (setup.sandboxDisabled || ::access(setup.bwrap.c_str(), X_OK) != 0)
        return std::nullopt;
    // The paths are checked before bwrap runs, because the trial below does not touch the bus and
    // would pass despite a bad path. An escaped path that does exist under that literal name is no
    // failure.
    for (const auto& address : setup.busAddresses) {
        struct stat info {};
        if (const auto path = escapedSocketPath(address); path && ::stat(path->c_str(), &info) != 0)
            return SandboxFailure{SandboxProblem::EscapedBusPath, "the bus socket " + *path + " does not exist as WebKit names it"};
    }
    // The namespaces WebKit's sandbox asks for, around a program that does nothing.
    const auto [status, line] =
        runWithDeadline({setup.bwrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "/bin/true"});
    // bwrap passes on the exit status of /bin/true, so zero means the namespaces were set up and
    // the program ran inside them.
    if (status == 0)
        return std::nullopt;
    return SandboxFailure{SandboxProblem::NoNamespaces,
                          line.empty() ? setup.bwrap + " ended with status " + std::to_string(status) : line};
}

}  // namespace lirano::gtk
