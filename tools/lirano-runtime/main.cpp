// lirano-runtime: the runtime provisioner for operators and scripted checks.
//   lirano-runtime ensure --resources DIR [--cache-base DIR] [--plan FILE]
//   lirano-runtime digest FILE
//   lirano-runtime valid FILE BYTES SHA256
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sleeper.h"
#include "platform/SystemProxy.h"
#include "platform/posix/PosixProcessLauncher.h"
#include "runtime/NodeRuntime.h"
#include "support/Files.h"

namespace {

using namespace lirano;

// In `valid` this number also means "does not match", while a check that could not be made exits
// with 2.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// The desktop proxy setting lives in the graphical session; from a shell,
// curl follows the proxy variables of the environment itself.
class NoSystemProxy final : public SystemProxy {
public:
    std::optional<std::string> httpsProxy(const std::string&) override { return std::nullopt; }
};

// Returns the exit code as well as printing, so a command can reject its arguments with `return
// usage()`. The text goes to stderr and leaves stdout empty for scripts.
int usage() {
    std::cerr << "usage: lirano-runtime ensure --resources DIR [--cache-base DIR] [--plan FILE]\n"
                 "       lirano-runtime digest FILE\n"
                 "       lirano-runtime valid FILE BYTES SHA256\n";
    return exitUsage;
}

// Cancellation wins over whatever description the error carries. Other errors read like "no space
// (disk 5)": description, then domain and code.
std::string describe(const Error& error) {
    if (error.cancelled)
        return "cancelled";
    return error.description + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

// Takes XDG_CACHE_HOME if it is an absolute path, else .cache under an absolute HOME. Empty or
// relative values are skipped, so the result never depends on the working directory; with neither
// usable, the path is empty.
std::filesystem::path defaultCacheBase() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".cache";
    return {};
}

// Holds plain pointers to the three services, so the caller must keep them alive as long as the
// runtime built from this.
NodeRuntimeEnvironment environment(ProcessLauncher& launcher, Sleeper& sleeper, SystemProxy& proxy) {
    return NodeRuntimeEnvironment{&launcher, &sleeper, &proxy, defaultCacheBase(), std::nullopt, std::nullopt};
}

int ensureCommand(const std::vector<std::string>& args) {
    std::optional<std::filesystem::path> resources, cacheBase, planFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Every option takes a value, so a name in last place is a usage error. The `++i` below
        // consumes the value, and the loop then steps to the next name.
        if (i + 1 >= args.size())
            return usage();
        const auto& name = args[i];
        const std::filesystem::path value = args[++i];
        if (name == "--resources")
            resources = value;
        else if (name == "--cache-base")
            cacheBase = std::filesystem::absolute(value);
        else if (name == "--plan")
            planFile = value;
        else
            return usage();
    }
    if (!resources)
        return usage();

    // Declared before the runtime that points to them, so they are destroyed after it.
    PosixProcessLauncher launcher;
    RealSleeper sleeper;
    NoSystemProxy proxy;
    auto env = environment(launcher, sleeper, proxy);
    if (planFile) {
        auto text = readWholeFile(*planFile, 1048576);
        if (!text) {
            std::cerr << "lirano-runtime: cannot read the plan " << planFile->string() << "\n";
            return exitFailure;
        }
        env.planOverride = *text;
    }
    NodeRuntime runtime(std::move(env));

    // SIGINT and SIGTERM cancel the provisioning (the running curl or tar
    // ends at once); they are taken by a thread so no handler runs mid-work.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    // Must come before the thread starts: a new thread inherits the mask, and sigwait needs the
    // signals blocked in all threads. Otherwise a signal could end the process by its default
    // action instead of cancelling. SIGHUP is handled the same way.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([&runtime, signals] {
        // Runs on the signal thread.
        int received = 0;
        if (sigwait(&signals, &received) == 0)
            runtime.cancel();
    }).detach();

    // Runs on this (the provisioning) thread.
    auto result = runtime.ensure(std::filesystem::absolute(*resources), cacheBase,
                                 [](const std::string& text) { std::cerr << text << std::endl; });
    if (!result) {
        std::cerr << "lirano-runtime: " << describe(result.error()) << std::endl;
        // 130 is the shell convention for an interrupt, 128 + 2 for SIGINT; it is returned
        // whichever signal led to the cancellation.
        return result.error().cancelled ? 130 : exitFailure;
    }
    // Only the resulting path goes to stdout; progress and errors use stderr, so a script can
    // capture the output directly.
    std::cout << result->string() << std::endl;
    return 0;
}

int digestCommand(const std::vector<std::string>& args) {
    if (args.size() != 1)
        return usage();
    NodeRuntime runtime(NodeRuntimeEnvironment{});
    auto text = runtime.digest(args[0]);
    if (!text) {
        std::cerr << "lirano-runtime: " << describe(text.error()) << std::endl;
        return exitFailure;
    }
    std::cout << *text << std::endl;
    return 0;
}

int validCommand(const std::vector<std::string>& args) {
    if (args.size() != 3)
        return usage();
    std::int64_t bytes = 0;
    try {
        std::size_t used = 0;
        bytes = std::stoll(args[1], &used);
        // stoll stops at the first character that is no digit: "12ab" gives 12 with `used` 2
        // against a length of 4, and is refused.
        if (used != args[1].size() || bytes < 0)
            return usage();
    } catch (...) {
        // Reached when stoll finds no number at all or one too large for its type.
        return usage();
    }
    NodeRuntime runtime(NodeRuntimeEnvironment{});
    auto ok = runtime.valid(args[0], bytes, args[2]);
    if (!ok) {
        std::cerr << "lirano-runtime: " << describe(ok.error()) << std::endl;
        // Keeps "could not check" apart from the plain "no" below, which exits with 1.
        return exitUsage;
    }
    return *ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // With argc 2 both ends are equal and the list is empty, which each command then rejects
    // itself.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "ensure")
        return ensureCommand(args);
    if (command == "digest")
        return digestCommand(args);
    if (command == "valid")
        return validCommand(args);
    return usage();
}
