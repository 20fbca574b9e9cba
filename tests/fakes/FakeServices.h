/*
 * Replaces sleeping, background work, logging, system queries and workspace requests with
 * in-memory objects that record calls or answer from values the test sets. The sleeper, the
 * background queues and the log guard their records with a mutex, so several threads can use them
 * at once. The sleep hook and the queued work run without that mutex held by their caller, so they
 * can call back into the same object. The system, proxy and workspace fakes keep their answers in
 * plain public fields that take no lock, so set those before other threads start reading them.
 */
#pragma once
// Plain scripted fakes for the non-UI ports.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/BackgroundQueue.h"
#include "platform/Log.h"
#include "platform/Sleeper.h"
#include "platform/SystemInfo.h"
#include "platform/SystemProxy.h"
#include "platform/Workspace.h"

namespace lirano::testing {

// Records every sleep and returns at once; virtual time moves by the slept amount.
class FakeSleeper final : public Sleeper {
public:
    void sleep(std::chrono::duration<double> duration) override {
        // The hook is copied under the lock and called after it is released. It may then call
        // sleeps(), elapsed() or even sleep(), which would deadlock on the non-recursive mutex
        // otherwise.
        std::function<void(double)> hook;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the hook runs, so the hook already sees this sleep. After sleeps of
            // 0.5 and 1.5 seconds, elapsed() is 2.0.
            sleeps_.push_back(duration.count());
            elapsed_ += duration.count();
            hook = onSleep;
        }
        if (hook)
            hook(duration.count());
    }
    std::vector<double> sleeps() const { std::lock_guard lock(mutex_); return sleeps_; }
    double elapsed() const { std::lock_guard lock(mutex_); return elapsed_; }
    // Runs on the sleeping thread after each sleep (a test can cancel from here).
    std::function<void(double)> onSleep;

private:
    mutable std::mutex mutex_;
    std::vector<double> sleeps_;
    double elapsed_ = 0;
};

// Runs each piece of work on a new real thread, as the platform's queue would;
// `wait()` joins them all.
class ThreadBackgroundQueue final : public BackgroundQueue {
public:
    // Joining here is required: destroying a std::thread that is still joinable ends the program
    // through std::terminate.
    ~ThreadBackgroundQueue() override { wait(); }
    void run(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(work));
    }
    // Must not be called from a piece of work on this queue, since that thread would then try to
    // join itself.
    void wait() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            // Taking the threads out lets the joins happen without the lock. Work that calls run()
            // while being joined would otherwise block on the mutex, and the join would never
            // return. A thread added after the swap stays in the member for the next wait().
            threads.swap(threads_);
        }
        for (auto& t : threads)
            t.join();
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Holds the work until the test runs it, on the test's own thread.
class ManualBackgroundQueue final : public BackgroundQueue {
public:
    void run(std::function<void()> work) override { std::lock_guard lock(mutex_); pending_.push_back(std::move(work)); }
    // Runs work in the order it was queued, including work queued meanwhile, and returns how many
    // pieces ran. One piece that queues two more gives 3. Work that always queues itself again
    // keeps this from returning.
    int runAll() {
        int ran = 0;
        while (true) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (pending_.empty())
                    return ran;
                work = std::move(pending_.front());
                pending_.erase(pending_.begin());
            }
            // The item has left the list and the lock is released, so the work can call run() or
            // pending() itself.
            work();
            ++ran;
        }
    }
    std::size_t pending() const { std::lock_guard lock(mutex_); return pending_.size(); }

private:
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
};

// Keeps every entry whatever its level, in the order the writers got the lock.
class RecordingLog final : public Log {
public:
    struct Entry {
        std::string category;
        LogLevel level;
        std::string message;
    };
    void write(std::string_view category, LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex_);
        // The views are copied into strings because the caller's text may be gone once write()
        // returns.
        entries_.push_back({std::string(category), level, std::string(message)});
    }
    // Returns a copy, so a test can walk through it while other threads go on writing.
    std::vector<Entry> entries() const { std::lock_guard lock(mutex_); return entries_; }
    // A case-sensitive substring search of the messages only; category and level are not looked
    // at. An empty text matches as soon as there is one entry.
    bool contains(std::string_view text) const {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.message.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Each getter reads its field at the time of the call, so a test can change an answer midway. The
// unset optionals stand for a value the system does not have.
class FakeSystemInfo final : public SystemInfo {
public:
    std::optional<std::filesystem::path> bundle;
    std::optional<std::filesystem::path> resources;
    std::optional<std::string> identifier = "pro.tamsel.lirano.music";
    std::map<std::string, std::string> info{{"CFBundleShortVersionString", "1.0.0"}, {"LiranoProductDisplayName", "Lirano Music"}};
    std::vector<std::string> languages{"zh-CN"};
    std::vector<std::filesystem::path> supportDirectories;
    std::filesystem::path cacheDirectory = "/tmp";
    std::filesystem::path temporary = "/tmp";
    std::filesystem::path home = "/tmp";
    std::optional<std::filesystem::path> music;
    std::map<std::string, std::string> variables;
    int pid = 4242;
    double sinceStartMs = 0;

    std::optional<std::filesystem::path> bundlePath() const override { return bundle; }
    std::optional<std::filesystem::path> resourcesPath() const override { return resources; }
    std::optional<std::filesystem::path> userMusicDirectory() const override { return music; }
    std::optional<std::string> bundleIdentifier() const override { return identifier; }
    // A missing key gives nullopt, while a key stored with an empty value gives an empty string;
    // callers can tell the two apart.
    std::optional<std::string> infoValue(const std::string& key) const override {
        auto it = info.find(key);
        if (it == info.end())
            return std::nullopt;
        return it->second;
    }
    std::vector<std::string> preferredLanguages() const override { return languages; }
    std::vector<std::filesystem::path> applicationSupportDirectories() const override { return supportDirectories; }
    std::filesystem::path userCacheDirectory() const override { return cacheDirectory; }
    std::filesystem::path temporaryDirectory() const override { return temporary; }
    std::filesystem::path homeDirectory() const override { return home; }
    // Looks only in `variables`, so the environment of the test process never leaks into a result.
    std::optional<std::string> environment(const std::string& name) const override {
        auto it = variables.find(name);
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    }
    int processIdentifier() const override { return pid; }
    double millisecondsSinceProcessStart() const override { return sinceStartMs; }
};

class FakeSystemProxy final : public SystemProxy {
public:
    std::optional<std::string> answer;
    // Atomic so that lookups made on several threads are all counted.
    std::atomic<int> lookups{0};
    // Gives the same answer for any argument, and counts the lookup even when the answer is
    // nullopt.
    std::optional<std::string> httpsProxy(const std::string&) override {
        ++lookups;
        return answer;
    }
};

class FakeWorkspace final : public Workspace {
public:
    std::vector<std::string> openedUrls;
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> openedApplications;
    std::vector<std::vector<std::filesystem::path>> revealed;
    std::vector<std::filesystem::path> trashed;
    bool motionReduced = false;
    bool active = true;
    int activations = 0;
    int terminations = 0;
    // Moves the item into this folder when set; fails otherwise.
    std::optional<std::filesystem::path> trashFolder;
    Status openApplicationResult = {};

    void openUrl(const std::string& url) override { openedUrls.push_back(url); }
    Status openApplication(const std::filesystem::path& bundle, const std::vector<std::string>& arguments) override {
        // Recorded before the result is returned, so a launch scripted to fail still shows up
        // here.
        openedApplications.emplace_back(bundle, arguments);
        return openApplicationResult;
    }
    void revealInFileManager(const std::vector<std::filesystem::path>& items) override { revealed.push_back(items); }
    Result<std::filesystem::path> trash(const std::filesystem::path& item) override;
    // Items that belong to the system: the user cannot move them.
    std::vector<std::filesystem::path> systemItems;
    bool canMoveToTrash(const std::filesystem::path& item) const override;
    bool reduceMotion() const override { return motionReduced; }
    std::vector<RunningApplication> running;
    std::vector<RunningApplication> activatedApplications;
    std::vector<std::filesystem::path> openedInstances;
    // The answer of openApplicationInstance: the launched bundle, or an error.
    Result<std::filesystem::path> instanceResult = fail("LiranoWorkspace", 1, "not scripted");
    std::vector<RunningApplication> runningApplications() const override { return running; }
    // Only records the request: neither `running` nor `active` changes, so a test that needs the
    // effect sets those fields itself.
    void activateApplication(const RunningApplication& application) override { activatedApplications.push_back(application); }
    void openApplicationInstance(const std::filesystem::path& bundle,
                                 std::function<void(Result<std::filesystem::path>)> completion) override {
        openedInstances.push_back(bundle);
        // The completion runs before this method returns, on the calling thread. Until a test sets
        // `instanceResult`, it receives the "not scripted" error.
        completion(instanceResult);
    }
    void activate() override { ++activations; }
    bool applicationActive() const override { return active; }
    // Counts the request and returns, so the code after a terminate() call still runs in a test.
    void terminate() override { ++terminations; }
};

}  // namespace lirano::testing
