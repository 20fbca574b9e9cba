#pragma once
// Child processes with an exact argument vector and environment, their output
// to pipes, a file or nowhere, and a termination handler.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Result.h"

namespace lirano {

enum class OutputKind { Inherit, Null, Pipe, File };

struct OutputTarget {
    OutputKind kind = OutputKind::Inherit;
    std::filesystem::path file;  // for File: opened for appending at launch (must exist or is created 0600)

    static OutputTarget inherit() { return {}; }
    static OutputTarget null() { return {OutputKind::Null, {}}; }
    static OutputTarget pipe() { return {OutputKind::Pipe, {}}; }
    static OutputTarget toFile(std::filesystem::path path) { return {OutputKind::File, std::move(path)}; }
};

struct ProcessSpec {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // without argv[0]; argv[0] is the executable path
    // Exactly the environment the child gets; nothing means the environment
    // the user started this program with (without its own start-up settings).
    std::optional<std::map<std::string, std::string>> environment;
    OutputTarget standardOutput;
    OutputTarget standardError;
    bool nullStandardInput = false;
    // When not negative, the child reads this descriptor as its standard input
    // (the caller keeps and closes its own copy).
    int standardInputDescriptor = -1;
    // The largest file the child may write (RLIMIT_FSIZE): past it a write
    // fails and the child gets SIGXFSZ. Applied right after the start, before
    // a tool could have received anything over a network.
    std::optional<std::uint64_t> fileSizeLimit;
    // Runs on a reader thread with each chunk as it arrives; an empty view means end of file.
    std::function<void(std::string_view)> onStandardOutput;
    std::function<void(std::string_view)> onStandardError;
    // Runs on a background thread once, after the process ended and both pipes reached end of file.
    std::function<void(int status)> onTermination;
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // Starts the process; an error when it could not be started (handlers then never run).
    virtual Status launch() = 0;
    virtual bool running() const = 0;
    // SIGTERM to the process; does nothing once it ended.
    virtual void terminate() = 0;
    virtual void kill() = 0;
    virtual int processIdentifier() const = 0;
    // The exit status once ended: the exit code, or 128 + signal for a signal.
    virtual std::optional<int> terminationStatus() const = 0;
    virtual const ProcessSpec& spec() const = 0;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual std::shared_ptr<ChildProcess> create(ProcessSpec spec) = 0;
};

}  // namespace lirano
