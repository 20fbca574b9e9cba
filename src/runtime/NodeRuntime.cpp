// The provisioning flow: the bundle's own runtime, a verified copy already
// installed or found elsewhere, or a resumable download from the plan's
// sources with waits between attempts, then verification and unpacking.
#include "runtime/NodeRuntime.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Sleeper.h"
#include "platform/SystemInfo.h"
#include "platform/posix/PosixProcessLauncher.h"
#include "runtime/ChildWatch.h"
#include "runtime/DownloadLock.h"
#include "runtime/GrowingFileDigest.h"
#include "runtime/NodeRuntimePlan.h"
#include "support/Files.h"
#include "support/Json.h"
#include "support/Uuid.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

constexpr const char* runtimeRootName = "Lirano Music Runtime";
// The folder of the other copy of the product, whose installed runtime a reuse may copy.
constexpr const char* otherCopyFolderName = "Lirano Music Desktop";
constexpr const char* tarTool = "/usr/bin/tar";

// The stat reports a missing file with its own errno before the read. If the read fails with errno
// at 0, EIO stands in, so the error does not read as success.
Result<std::string> readText(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        return fail(posixError("cannot read", file, errno));
    auto text = readWholeFile(file);
    if (!text)
        return fail(posixError("cannot read", file, errno ? errno : EIO));
    return *text;
}

// True when something (a file, a folder or a link, even a dangling one) is at `path`.
bool entryExists(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// `+=` extends the file name itself, where `/` would add a path component: "x.tar.gz" with ".part"
// gives "x.tar.gz.part".
fs::path withSuffix(const fs::path& file, const std::string& suffix) {
    auto result = file;
    result += suffix;
    return result;
}

// Removes a staging folder or a temporary file when the call ends, whatever the outcome.
struct RemoveOnExit {
    // Empty means nothing to remove, which lets `ensure` declare one before it knows whether there
    // will be a stage.
    fs::path path;
    ~RemoveOnExit() {
        if (!path.empty())
            removeQuietly(path);
    }
};

// A rename puts the item at `to` in one step and replaces a file already there. It cannot cross
// file systems, so both paths have to stay on one; the callers here keep them under the runtime
// root.
Status moveItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        return fail(posixError("cannot move", from, ec));
    return {};
}

// A file that is already gone is no error: fs::remove then returns false and leaves `ec` clear.
Status removeFile(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec)
        return fail(posixError("cannot delete", file, ec));
    return {};
}

Sleeper& fallbackSleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

ProcessLauncher& fallbackLauncher() {
    static PosixProcessLauncher launcher;
    return launcher;
}

}  // namespace

// Takes the first data folder only and does not look whether the record exists; `ensure` treats an
// unreadable record as none.
std::optional<fs::path> otherCopyInstallationRecord(const SystemInfo& system) {
    const auto dataFolders = system.applicationSupportDirectories();
    if (dataFolders.empty())
        return std::nullopt;
    return dataFolders.front() / otherCopyFolderName / "installation.json";
}

// A launcher or sleeper left null is replaced by a static one that lives as long as the process,
// so later code can use both pointers without a check.
NodeRuntime::NodeRuntime(NodeRuntimeEnvironment environment) : environment_(std::move(environment)) {
    if (!environment_.processes)
        environment_.processes = &fallbackLauncher();
    if (!environment_.sleeper)
        environment_.sleeper = &fallbackSleeper();
}

fs::path NodeRuntime::baseFolder(const std::optional<fs::path>& cacheBase) const {
    return cacheBase ? *cacheBase : environment_.userCacheDirectory;
}

// Runs on the provisioning thread.
Result<fs::path> NodeRuntime::ensure(const fs::path& resourcesArgument, const std::optional<fs::path>& cacheBase,
                                     const Progress& progressArgument) {
    const Progress progress = progressArgument ? progressArgument : [](const std::string&) {};
    // A trailing slash survives normalising: "/a/Resources/" has an empty filename, and its
    // parent_path is "/a/Resources". Without the extra step the bundle's executable would be
    // sought in "/a/Resources/Helpers" instead of "/a/Helpers".
    auto resources = resourcesArgument.lexically_normal();
    if (resources.filename().empty())
        resources = resources.parent_path();

    auto profileText = readText(resources / "desktop.json");
    if (!profileText)
        return fail(profileText.error());
    auto profile = parseJson(*profileText);
    if (!profile)
        return fail(Error::make("NSCocoaErrorDomain", 3840, "desktop.json is not valid JSON."));
    if (!profile->is_object())
        return fail(Error::make("NSCocoaErrorDomain", 3840, "desktop.json is not a JSON object."));
    const fs::path bundleExecutable = resources.parent_path() / "Helpers" / "node";

    const auto delivery = stringMember(*profile, "node_delivery");
    if (!delivery || *delivery != "separate/v1") {
        // The bundle carries its runtime: that one file, exactly as signed into desktop.json, or nothing.
        auto bundleDigest = digest(bundleExecutable);
        if (!bundleDigest)
            return fail(bundleDigest.error());
        // A profile without an expected digest fails just like one with a different digest; there
        // is no fall back to a download here.
        const auto expected = stringMember(*profile, "node_sha256");
        if (expected && *expected == *bundleDigest)
            return bundleExecutable;
        return runtimeFailure("安装包中的运行组件校验失败。");
    }

    auto plan = environment_.planOverride ? parseRuntimePlan(*environment_.planOverride)
                                          : decodeRuntimePlan(NodeRuntimePlan::base64);
    if (!plan)
        return fail(plan.error());
    const auto& executable = plan->executable;
    const fs::path base = baseFolder(cacheBase);
    // A relative base would put the runtime wherever the process happens to run.
    if (base.empty() || !base.is_absolute())
        return runtimeFailure("运行组件目录无效。");
    const fs::path root = base / runtimeRootName;
    const fs::path installed = root / plan->installedFolderName();
    const fs::path target = installed / "bin" / "node";

    // The order decides, as the first valid candidate wins: an installed runtime is used where it
    // is, and a copy is made from the bundle or the other installation only without one.
    std::vector<fs::path> candidates{target, bundleExecutable};
    // The other copy's record lives with the user's data, where the service writes it, not in the cache.
    const auto record = environment_.installationRecord ? readWholeFile(*environment_.installationRecord, 1048576)
                                                        : std::nullopt;
    if (record) {
        if (auto object = parseJsonObject(*record)) {
            // Only an absolute root is accepted. A record that is missing, malformed or without
            // such a root just adds no candidate, and one that it does add still has to pass the
            // same size and digest check.
            auto other = stringMember(*object, "root");
            if (other && !other->empty() && other->front() == '/')
                candidates.push_back(fs::path(*other) / plan->installationRuntimePath());
        }
    }
    std::optional<fs::path> qualified;
    for (const auto& candidate : candidates) {
        // A candidate that is absent, a link or of the wrong size or digest gives false and the
        // next one is tried. An error, such as a file that cannot be opened or a cancel while
        // hashing, ends the whole call.
        auto ok = valid(candidate, executable.bytes, executable.sha256);
        if (!ok)
            return fail(ok.error());
        if (*ok) {
            qualified = candidate;
            break;
        }
    }

    // Runs only on the two ways that write, so finding a valid installed runtime creates nothing.
    // lstat does not follow links, so a link at the root is refused even when it leads to a
    // folder.
    auto prepareRoot = [&]() -> Status {
        if (auto created = createPrivateDirectories(root); !created)
            return created;
        struct stat status {};
        if (::lstat(root.c_str(), &status) != 0)
            return fail(posixError("cannot inspect", root, errno));
        if (S_ISLNK(status.st_mode) || !S_ISDIR(status.st_mode))
            return runtimeFailure("运行组件目录无效。");
        return {};
    };

    if (qualified && qualified->lexically_normal() == target.lexically_normal())
        return target;

    if (qualified) {
        if (auto ready = prepareRoot(); !ready)
            return fail(ready.error());
        // The copy is built and checked in a folder of its own beside the target, and a single
        // rename puts it in place, so a crash halfway leaves no partial runtime at `installed`.
        // After the rename nothing is left at the stage path for `removeStage`.
        const fs::path stage = root / (".stage-" + randomUuid());
        if (auto created = createPrivateDirectory(stage); !created)
            return fail(created.error());
        RemoveOnExit removeStage{stage};
        if (auto created = createPrivateDirectories(stage / "bin"); !created)
            return fail(created.error());
        std::error_code ec;
        fs::copy_file(*qualified, stage / "bin" / "node", ec);
        if (ec)
            return fail(posixError("cannot copy", *qualified, ec));
        fs::permissions(stage / "bin" / "node", fs::perms(0755), ec);  // the copy is run, whatever the source's mode
        fs::copy_file(resources / "Node-LICENSE.txt", stage / "LICENSE", ec);
        if (ec)
            return fail(posixError("cannot copy", resources / "Node-LICENSE.txt", ec));
        // The copy is hashed again because the source may have changed since it qualified, and
        // because only the bytes now in the stage will be run.
        auto copyValid = valid(stage / "bin" / "node", executable.bytes, executable.sha256);
        if (!copyValid)
            return fail(copyValid.error());
        if (!*copyValid)
            return runtimeFailure("复用运行组件校验失败。");
        auto licenseValid = valid(stage / "LICENSE", plan->license.bytes, plan->license.sha256);
        if (!licenseValid)
            return fail(licenseValid.error());
        if (!*licenseValid)
            return runtimeFailure("复用运行组件校验失败。");
        // Whatever is here failed the check as first candidate or lacks the executable. It is
        // reported and left alone, not overwritten.
        if (entryExists(installed))
            return runtimeFailure("已有运行组件需要完整性修复。");
        if (auto moved = moveItem(stage, installed); !moved)
            return fail(moved.error());
        return target;
    }

    // Download and install.
    if (auto ready = prepareRoot(); !ready)
        return fail(ready.error());
    const fs::path archive = root / plan->name;
    const fs::path part = withSuffix(archive, ".part");
    // Held until this call returns, so the part file, the archive and the unpacking belong to one
    // process at a time. prepareRoot has to come first, as the lock file lies in the root.
    const auto lock = DownloadLock::acquire(withSuffix(archive, ".lock"));
    if (lock.outcome() == DownloadLock::Outcome::Unavailable)
        return runtimeFailure("无法创建运行组件下载锁。");
    if (lock.outcome() == DownloadLock::Outcome::Busy)
        return runtimeFailure("另一个运行组件下载仍在进行。");

    auto archiveReady = valid(archive, plan->bytes, plan->sha256);
    if (!archiveReady)
        return fail(archiveReady.error());
    bool ready = *archiveReady;
    const auto& sources = plan->sources;
    // A wrong archive is moved aside under a fresh name, which frees its own name for the verified
    // download.
    if (!ready && entryExists(archive))
        if (auto moved = moveItem(archive, withSuffix(archive, ".invalid-" + randomUuid())); !moved)
            return fail(moved.error());

    // The archive is unpacked while it arrives: tar reads the part file's
    // bytes from its digest as they are hashed, into a stage of its own. What
    // it made counts only when that very digest verified the archive and tar
    // ended well; otherwise the verified archive is unpacked after the download.
    const std::vector<std::string> members = {"--strip-components=1", executable.member, plan->license.member};
    // Locals are destroyed in reverse order, so this one's place above the digests and
    // `stopEarlyTar` matters: tar is stopped first, then the digest threads are joined, and only
    // then is the folder they worked in deleted.
    RemoveOnExit removeEarlyStage;
    std::shared_ptr<Watch> earlyTar;
    int copy[2] = {-1, -1};
    if (!ready) {
        const fs::path stage = root / (".stage-" + randomUuid());
        // tar reads from copy[0], and copy[1] goes to `partDigest`, which owns and closes it. No
        // failure here ends the call: copy[1] is then -1, the digest only hashes, and the archive
        // is unpacked later.
        if (createPrivateDirectory(stage) && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, copy) == 0) {
            removeEarlyStage.path = stage;
            std::vector<std::string> arguments = {"-xzf", "-", "-C", stage.string()};
            arguments.insert(arguments.end(), members.begin(), members.end());
            // This process closes its own copy of tar's end right after the launch, started or
            // not. While it stayed open, sends to a tar that had ended would not fail, and the
            // digest thread could block on a full socket.
            auto started = launchBeside(tarTool, arguments, copy[0]);
            ::close(copy[0]);
            if (started) {
                earlyTar = *started;
            } else {
                ::close(copy[1]);
                copy[1] = -1;
            }
        } else {
            removeQuietly(stage);
        }
    }
    // The part file is hashed as its pieces arrive, beside the next download.
    GrowingFileDigest partDigest(part, copy[1]);
    std::optional<GrowingFileDigest> earlyExecutableDigest;
    if (earlyTar)
        earlyExecutableDigest.emplace(removeEarlyStage.path / "bin" / "node");
    // Stopped before the digest that feeds it goes, on every way out.
    struct StopOnExit {
        std::shared_ptr<Watch> watch;
        ~StopOnExit() {
            // A wait of zero only asks whether tar has ended. One still running is stopped, as a
            // tar that no longer reads could hold the digest thread in a send while the digest's
            // destructor joins it.
            if (watch && !watch->waitFor(std::chrono::seconds(0)))
                watch->stop();
        }
    } stopEarlyTar{earlyTar};
    // Both sets last for the whole call. A source in `unavailable` is not asked again; one in
    // `restart` gets no more requests for pieces, only for the whole file, once per attempt.
    std::set<std::string> unavailable;
    std::set<std::string> restart;
    for (int attempt = 0; attempt < attempts && !ready; ++attempt) {
        for (const auto& url : sources) {
            if (unavailable.count(url) || restart.count(url))
                continue;
            if (isCancelled())
                return cancelled();
            // A part file longer than the archive cannot be a beginning of it, so there is nothing
            // to resume from.
            if (size(part) > plan->bytes)
                if (auto removed = removeFile(part); !removed)
                    return fail(removed.error());
            // Stays 0 when the part file is already full size and no request is made, so the
            // source is then put in neither set by its status.
            int last = 0;
            while (true) {
                struct stat status {};
                if (::lstat(part.c_str(), &status) == 0 && status.st_size >= plan->bytes)
                    break;
                // Asked again while it returns 200 and the file is still short; any other result
                // leaves the loop with the bytes so far kept.
                auto result = range(url, part, plan->bytes, RangeSpan::RemainingPieces, progress);
                partDigest.written();
                if (!result)
                    return fail(result.error());
                last = *result;
                if (last != 200)
                    break;
            }
            // A 4xx status such as 404 rules the source out for this call. 408, 425 and 429 tell
            // of a passing state, so like a 503 they leave the source for the next attempt.
            if (last == -1)
                restart.insert(url);
            else if (last >= 400 && last <= 499 && last != 408 && last != 425 && last != 429)
                unavailable.insert(url);
            if (size(part) != plan->bytes)
                continue;
            // `partDigest` follows the file it first opened and answers once. After the part file
            // was deleted and begun anew, it has no result for it, and `validWritten` reads the
            // file whole.
            auto partValid = validWritten(part, plan->bytes, plan->sha256, partDigest);
            if (!partValid)
                return fail(partValid.error());
            if (*partValid) {
                if (auto moved = moveItem(part, archive); !moved)
                    return fail(moved.error());
                ready = true;
                break;
            }
            // Complete but wrong: never resumed from, and this source is not asked again.
            if (auto removed = removeFile(part); !removed)
                return fail(removed.error());
            unavailable.insert(url);
        }
        if (ready)
            break;
        // The whole file goes to a name of its own, so a failed restart costs none of the progress
        // in the part file.
        for (const auto& url : sources) {
            if (!restart.count(url) || unavailable.count(url))
                continue;
            const fs::path restartFile = withSuffix(part, ".restart");
            // A whole download starts from nothing, even after a crash left an earlier one behind.
            removeQuietly(restartFile);
            RemoveOnExit removeRestart{restartFile};
            auto result = range(url, restartFile, plan->bytes, RangeSpan::WholeFile, progress);
            if (!result)
                return fail(result.error());
            // Wrong even for the whole file: asking it again would only repeat the fault.
            if (*result == -1)
                unavailable.insert(url);
            if (*result == 200) {
                auto restartValid = valid(restartFile, plan->bytes, plan->sha256);
                if (!restartValid)
                    return fail(restartValid.error());
                if (*restartValid) {
                    if (auto moved = moveItem(restartFile, archive); !moved)
                        return fail(moved.error());
                    // The archive came from the restart, so the part file, whatever its length,
                    // has no more use.
                    removeQuietly(part);
                    ready = true;
                    break;
                }
            }
        }
        if (ready)
            break;
        // With every source ruled out a wait could change nothing, so the call ends at once. An
        // empty source list ends here too, since `allUnavailable` starts true.
        bool allUnavailable = true;
        for (const auto& url : sources)
            allUnavailable = allUnavailable && unavailable.count(url) > 0;
        if (allUnavailable)
            return runtimeFailure("运行组件下载源暂不可用，已保留进度。");
        // The last attempt returns instead of waiting, so with `attempts` at least 1 the code
        // after the loop runs only with a verified archive.
        if (attempt == attempts - 1)
            return runtimeFailure("运行组件下载暂未完成，进度已保留。");
        const int delay = retryDelaySeconds(attempt);
        progress(retryWaitText(delay));
        // Sleeps in quarter seconds so that a cancel is noticed soon: a delay of 2 s makes 8
        // steps, with a look at the flag before each.
        for (int step = 0; step < delay * 4; ++step) {
            if (isCancelled())
                return cancelled();
            environment_.sleeper->sleep(std::chrono::milliseconds(250));
        }
    }

    progress("正在校验并安装运行组件…");
    const auto install = [&](const fs::path& stage) -> Result<fs::path> {
        // Both ways of unpacking end here. The target is looked at again just before the rename,
        // as the download may have taken long.
        if (entryExists(installed))
            return runtimeFailure("已有运行组件需要完整性修复，原文件已保留。");
        if (auto moved = moveItem(stage, installed); !moved)
            return fail(moved.error());
        return target;
    };
    // The early tar has had its whole input only when the digest that fed it verified the archive.
    if (earlyTar && partDigest.answer() == plan->sha256) {
        if (auto adopted = adopt(earlyTar); !adopted)
            return fail(adopted.error());
        earlyTar->waitForEnd();
        finish(earlyTar->child);
        // Checked before the exit status: a cancelled call with a failed tar would otherwise go on
        // to unpack the archive a second time.
        if (isCancelled())
            return cancelled();
        if (earlyTar->status == 0) {
            // A failed tar or a wrong executable is no error yet, only a reason to unpack the
            // verified archive afresh below. An error while checking does end the call.
            auto earlyValid = validWritten(removeEarlyStage.path / "bin" / "node", executable.bytes, executable.sha256,
                                           *earlyExecutableDigest);
            if (!earlyValid)
                return fail(earlyValid.error());
            if (*earlyValid)
                return install(removeEarlyStage.path);
        }
    }
    if (earlyTar && !earlyTar->waitFor(std::chrono::seconds(0)))
        earlyTar->stop();

    // A new folder, as the early one may hold files from an unpacking that was cut short.
    const fs::path stage = root / (".stage-" + randomUuid());
    if (auto created = createPrivateDirectory(stage); !created)
        return fail(created.error());
    RemoveOnExit removeStage{stage};
    // The executable is hashed while tar writes it.
    GrowingFileDigest executableDigest(stage / "bin" / "node");
    std::vector<std::string> arguments = {"-xzf", archive.string(), "-C", stage.string()};
    arguments.insert(arguments.end(), members.begin(), members.end());
    if (auto unpacked = run(tarTool, arguments); !unpacked)
        return fail(unpacked.error());
    auto unpackedValid = validWritten(stage / "bin" / "node", executable.bytes, executable.sha256, executableDigest);
    if (!unpackedValid)
        return fail(unpackedValid.error());
    // The archive was verified and this is the second way to unpack it at most, so a mismatch here
    // is final.
    if (!*unpackedValid)
        return runtimeFailure("运行组件执行文件校验失败。");
    return install(stage);
}

// Runs on the uninstall's finishing thread.
Status NodeRuntime::removeCache(const std::optional<fs::path>& cacheBase) {
    const fs::path base = baseFolder(cacheBase);
    if (base.empty() || !base.is_absolute())
        return runtimeFailure("运行组件目录需核对，未删除。");
    const fs::path root = base / runtimeRootName;
    struct stat status {};
    if (::lstat(root.c_str(), &status) != 0) {
        // No folder means nothing to delete, which counts as success, so the call can be repeated.
        if (errno == ENOENT)
            return {};
        return fail(posixError("cannot inspect", root, errno));
    }
    // A link may point at anything of the user's: nothing behind it is deleted.
    if (S_ISLNK(status.st_mode))
        return runtimeFailure("运行组件目录需核对，未删除。");
    std::error_code ec;
    // Links inside the folder are removed as links; remove_all does not follow them to their
    // targets.
    fs::remove_all(root, ec);
    if (ec)
        return fail(posixError("cannot delete", root, ec));
    return {};
}

}  // namespace lirano
