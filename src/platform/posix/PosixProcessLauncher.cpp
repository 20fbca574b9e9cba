/*
 * Starts child processes with posix_spawn, passes their piped output to handlers and reports how
 * they ended. A launch builds the pipes, descriptors, signal settings, arguments and environment,
 * then hands the read ends to a detached monitor thread. That thread drains the pipes, reaps the
 * child and calls the output and termination handlers, so handlers run there and not on the
 * caller's thread. The mutex ties the launch, the reaping and the signals together, while the pid
 * and the running flag can be read without it.
 */
#include "platform/posix/PosixProcessLauncher.h"
#include "platform/posix/UserEnvironment.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lirano {
namespace {

// On failure the result is -1, and the monitor then checks for the exit with a waitpid every 50 ms
// instead of sleeping until it happens.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// An exit code of 3 stays 3, while death by SIGKILL (9) becomes 128 + 9 = 137, as shells report
// it. A child that itself exits with 137 cannot be told apart from a killed one.
int decodeStatus(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return raw;
}

// Must be owned by a shared_ptr before launch, because shared_from_this throws otherwise. The
// monitor thread's copy keeps the object alive until the last handler has returned, even if the
// caller drops its own.
class PosixChildProcess final : public ChildProcess, public std::enable_shared_from_this<PosixChildProcess> {
public:
    explicit PosixChildProcess(ProcessSpec spec) : spec_(std::move(spec)) {}

    Status launch() override {
        // Held for the whole launch, so a signal sent from another thread waits until the pid is
        // known, and two concurrent launches cannot both start a child.
        std::lock_guard lock(mutex_);
        if (launched_)
            return fail("NSPOSIXErrorDomain", EBUSY, "the process was launched already");
        int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
        // Skips descriptors of -1, so it can run at any stage as long as an end closed elsewhere
        // is set back to -1.
        auto closeAll = [&] {
            for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                if (fd >= 0)
                    ::close(fd);
        };
        // O_CLOEXEC keeps the original ends out of the child and of children started elsewhere at
        // the same time. A stray copy of a write end would hold back the end of file that the
        // monitor waits for.
        if ((spec_.standardOutput.kind == OutputKind::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
            (spec_.standardError.kind == OutputKind::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
            // Saved first, since the closes can overwrite errno.
            const int err = errno;
            closeAll();
            return fail("NSPOSIXErrorDomain", err, std::strerror(err));
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only records actions, which the child carries out in the order they were added, before
        // it executes the program. Inherit records nothing and so leaves the descriptor as it is
        // here.
        auto route = [&](const OutputTarget& target, int pipeEnds[2], int fd) {
            switch (target.kind) {
            case OutputKind::Inherit:
                break;
            case OutputKind::Null:
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
                break;
            case OutputKind::Pipe:
                posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], fd);
                break;
            case OutputKind::File:
                // O_APPEND keeps what the file already holds, and lets both outputs name the same
                // file without overwriting each other. A newly created file is open to its owner
                // only.
                posix_spawn_file_actions_addopen(&actions, fd, target.file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                break;
            }
        };
        // An explicit descriptor wins over nullStandardInput. With neither, the child shares this
        // process's standard input.
        if (spec_.standardInputDescriptor >= 0)
            posix_spawn_file_actions_adddup2(&actions, spec_.standardInputDescriptor, 0);
        else if (spec_.nullStandardInput)
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        route(spec_.standardOutput, outPipe, 1);
        route(spec_.standardError, errPipe, 2);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Ignored signals and the blocked mask survive an exec. Without this reset, a parent that
        // ignores SIGPIPE or blocks SIGTERM would pass that on, and terminate() might have no
        // effect.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attributes, &empty);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        // The strings must all be in place before pointers to them are taken, because a growing
        // vector can move them, and they must live until posix_spawn returns.
        std::vector<std::string> argStore;
        argStore.push_back(spec_.executable.string());
        argStore.insert(argStore.end(), spec_.arguments.begin(), spec_.arguments.end());
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Without an environment of its own, the child gets the user's.
        std::vector<std::string> envStore;
        if (spec_.environment) {
            for (const auto& [name, value] : *spec_.environment)
                envStore.push_back(name + "=" + value);
        } else {
            envStore = userEnvironment();
        }
        std::vector<char*> envp;
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char** envPointer = envp.data();
        pid_t pid = -1;
        // The error comes back as the return value, not through errno. The executable is taken as
        // a path, with no search through PATH.
        const int rc = ::posix_spawn(&pid, spec_.executable.c_str(), &actions, &attributes, argv.data(), envPointer);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The parent has to give up its write ends, or the pipes would never report end of file
        // and the monitor would never finish.
        if (outPipe[1] >= 0) ::close(outPipe[1]);
        if (errPipe[1] >= 0) ::close(errPipe[1]);
        outPipe[1] = errPipe[1] = -1;
        if (rc != 0) {
            closeAll();
            return fail("NSPOSIXErrorDomain", rc, std::string("cannot launch ") + spec_.executable.string() + ": " + std::strerror(rc));
        }
        if (spec_.fileSizeLimit) {
            // Soft and hard limit are equal, so an unprivileged child cannot raise its own limit
            // again.
            const rlimit limit{static_cast<rlim_t>(*spec_.fileSizeLimit), static_cast<rlim_t>(*spec_.fileSizeLimit)};
            // SIGXFSZ would otherwise leave a core file wherever the child runs.
            const rlimit noCore{0, 0};
            if (::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) != 0 || ::prlimit(pid, RLIMIT_CORE, &noCore, nullptr) != 0) {
                // An unbounded child is not what was asked for: it does not run.
                const int err = errno;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                closeAll();
                return fail("NSPOSIXErrorDomain", err, std::string("cannot limit ") + spec_.executable.string() + ": " + std::strerror(err));
            }
        }
        // Set only on success, so a failed launch may be tried again. The pid must be stored
        // before the monitor starts, since its waitpid uses it.
        launched_ = true;
        pid_ = pid;
        running_ = true;
        const int pidfd = openPidfd(pid);
        // The monitor takes over the read ends and the pidfd and closes them. An output that is
        // not piped passes -1, which the monitor leaves out of its poll.
        std::thread(&PosixChildProcess::monitor, shared_from_this(), outPipe[0], errPipe[0], pidfd).detach();
        return {};
    }

    // Turns false when the child is reaped, which can be before its last output or onTermination
    // has been delivered.
    bool running() const override { return running_.load(); }

    void terminate() override { signal(SIGTERM); }
    void kill() override { signal(SIGKILL); }

    // Is 0 before a launch and keeps its value after the exit, when the number may already belong
    // to another process.
    int processIdentifier() const override { return pid_.load(); }

    // Empty until the child has been reaped.
    std::optional<int> terminationStatus() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }

    const ProcessSpec& spec() const override { return spec_; }

private:
    void signal(int sig) {
        std::lock_guard lock(mutex_);
        // Only while unreaped: after waitpid the pid may belong to someone else.
        if (launched_ && !reaped_)
            ::kill(pid_, sig);
    }

    // Runs on the process's own monitor thread.
    void monitor(int outFd, int errFd, int pidfd) {
        bool exited = false;
        char buffer[65536];
        auto readFrom = [&](int& fd, const std::function<void(std::string_view)>& handler) {
            // One read per round, so a chunk can end in the middle of a line or a character. The
            // view points into the shared buffer and is valid only during the handler call.
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                if (handler)
                    handler(std::string_view(buffer, static_cast<std::size_t>(n)));
                return;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            ::close(fd);
            // The -1 takes the pipe out of later polls. The handler then gets one empty view,
            // which marks the end of the stream; a read error ends it the same way.
            fd = -1;
            if (handler)
                handler(std::string_view());
        };
        // Without blocking, waitpid returns 0 while the child still runs, and the result is false.
        // Status and flags change under one lock, so no reader holding it sees them disagree.
        auto reap = [&](bool block) {
            int raw = 0;
            pid_t r;
            do {
                r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
            } while (r < 0 && errno == EINTR);
            if (r == pid_) {
                std::lock_guard lock(mutex_);
                status_ = decodeStatus(raw);
                reaped_ = true;
                running_ = false;
                return true;
            }
            return false;
        };
        bool terminationDelivered = false;
        int idleAfterExit = 0;
        while (outFd >= 0 || errFd >= 0 || !exited) {
            pollfd fds[3];
            int count = 0;
            int outIndex = -1, errIndex = -1, pidIndex = -1;
            // The poll set shrinks as sources finish, so positions are noted afresh each round.
            // With standard output closed, standard error sits at 0 and the pidfd at 1.
            if (outFd >= 0) { outIndex = count; fds[count++] = {outFd, POLLIN, 0}; }
            if (errFd >= 0) { errIndex = count; fds[count++] = {errFd, POLLIN, 0}; }
            if (!exited && pidfd >= 0) { pidIndex = count; fds[count++] = {pidfd, POLLIN, 0}; }
            // Without a pidfd, poll for the exit every 50 ms.
            const int timeout = exited ? 50 : (pidfd >= 0 ? -1 : 50);
            // With a pidfd the wait before the exit is unlimited, because the exit itself wakes
            // the poll. Afterwards the 50 ms timeout is what makes silent rounds countable.
            const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0) {
                if (outIndex >= 0 && fds[outIndex].revents)
                    readFrom(outFd, spec_.onStandardOutput);
                if (errIndex >= 0 && fds[errIndex].revents)
                    readFrom(errFd, spec_.onStandardError);
                if (pidIndex >= 0 && fds[pidIndex].revents)
                    exited = reap(true);
                // Any activity restarts the count: silent (1), data (0), silent (1), silent (2),
                // and only then is the end reported. Output handlers may still be called after
                // that.
                idleAfterExit = 0;
            }
            if (!exited && pidfd < 0)
                exited = reap(false);
            if (exited && ready == 0 && ++idleAfterExit >= 2 && !terminationDelivered) {
                // The process is gone but something it started still holds a
                // pipe: report the end now and keep draining.
                terminationDelivered = true;
                deliverTermination();
            }
        }
        // Reached when poll failed before the exit was seen; this blocks until the child ends.
        if (!exited)
            reap(true);
        if (pidfd >= 0)
            ::close(pidfd);
        if (!terminationDelivered)
            deliverTermination();
    }

    void deliverTermination() {
        // The handler runs after the lock is released, so it may call terminationStatus() or
        // terminate() without deadlocking. It gets -1 if waitpid yielded no status.
        int status;
        {
            std::lock_guard lock(mutex_);
            status = status_.value_or(-1);
        }
        if (spec_.onTermination)
            spec_.onTermination(status);
    }

    // Not changed after construction, so the monitor reads it without the lock.
    ProcessSpec spec_;
    mutable std::mutex mutex_;
    bool launched_ = false;
    bool reaped_ = false;
    std::atomic<bool> running_{false};
    std::atomic<int> pid_{0};
    std::optional<int> status_;
};

}  // namespace

// Nothing runs until launch() is called on the result.
std::shared_ptr<ChildProcess> PosixProcessLauncher::create(ProcessSpec spec) {
    return std::make_shared<PosixChildProcess>(std::move(spec));
}

}  // namespace lirano
