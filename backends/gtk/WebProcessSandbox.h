#pragma once
// Whether WebKit can start its sandboxed processes here. WebKitGTK runs
// every web process, and the D-Bus proxy before it, under bubblewrap; where
// that cannot start it ends the whole program (a fatal "Failed to fully
// launch dbus-proxy") at the first load, and the window vanishes. So before
// the web engine makes anything, the same sandbox is tried in a short
// child process, and the two causes seen on real machines are told apart:
// no unprivileged user namespaces (a chroot, a container, a hardened
// kernel), and a bus socket path that WebKit cannot find because the
// address escapes it (no XDG_RUNTIME_DIR, so the sockets live below a home
// whose path has blanks or non-ASCII characters). The sandbox itself is
// never turned off here: WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS stays the
// user's own decision, and with it set nothing is tried.
#include <optional>
#include <string>
#include <vector>

namespace lirano::gtk {

enum class SandboxProblem { NoNamespaces, EscapedBusPath };

struct SandboxFailure {
    SandboxProblem problem;
    std::string detail;  // what the sandbox said, for the log
};

struct SandboxProbeSetup {
    std::string bwrap = "/usr/bin/bwrap";  // the path WebKitGTK runs it from
    bool sandboxDisabled = false;           // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS set to anything but 0
    std::vector<std::string> busAddresses;  // the session and accessibility buses WebKit gives the proxy
};

// Runs on a worker thread (or the main thread when the engine is needed at
// once). The environment's setup: the variables and the bus addresses.
SandboxProbeSetup sandboxProbeSetup();

// Nothing when the web processes can start (or when bubblewrap is not
// there to try: WebKit then decides alone).
std::optional<SandboxFailure> probeWebProcessSandbox(const SandboxProbeSetup& setup);

// The socket path of a "unix:path=" address as WebKit takes it (without
// undoing the address's escapes), when escaping changed it.
std::optional<std::string> escapedSocketPath(const std::string& address);

}  // namespace lirano::gtk
