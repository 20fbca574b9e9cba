/*
 * Runs the real lirano-music program with its swap argument on copies of the bundle in a private
 * folder, and checks exit status, output and the final place of the bundles. The statuses seen are
 * 0 for a completed exchange, 2 for a refused request and 3 for an exchange that failed after the
 * checks. A marker file travels with its bundle, so reading it at a path shows which bundle is
 * there. LIRANO_BUNDLE_DIR must name a built bundle, or the setup fails.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/Files.h"

extern char** environ;

namespace lirano {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started, which no test expects.
struct SwapRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The real program, copied into bundles laid out in a private folder the way
// an updater leaves them; every run is checked for its exit code, for silence
// and for which bundle ended up where.
class SwapMode : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bundleDir = std::getenv("LIRANO_BUNDLE_DIR");
        ASSERT_NE(bundleDir, nullptr);
        program = fs::path(bundleDir) / "Contents" / "MacOS" / "lirano-music";
        ASSERT_TRUE(fs::exists(program)) << program;
        // Copies keep the built bundle's own file name, since a staged bundle with a different
        // name is refused.
        name = fs::path(bundleDir).filename().string();

        auto created = createPrivateWorkFolder(temporaryDirectory(), "swap-mode-test");
        ASSERT_TRUE(created);
        // A link in the installed path is a reason for refusal, so root has to be link-free or the
        // valid swaps would end with status 2 as well.
        char* resolved = ::realpath(created->c_str(), nullptr);
        ASSERT_NE(resolved, nullptr);
        root = resolved;
        std::free(resolved);

        installed = root / name;
        // The staged copy lies exactly one folder below the installed bundle's parent; one level
        // deeper is a refusal case below.
        staged = root / ".lirano-mac-update.C0FFEE" / name;
        makeBundle(installed, "installed");
        makeBundle(staged, "staged");
    }
    void TearDown() override {
        // The mount has to go before the folder is removed, because a mount point cannot be
        // deleted. MNT_DETACH unhooks it even while something still uses it.
        if (!mountPoint.empty())
            ::umount2(mountPoint.c_str(), MNT_DETACH);
        removeQuietly(root);
    }

    // Gives the bundle its own copy of the program, so a test can choose which bundle the swap
    // runs from. copy_file throws if the target exists, so a bundle path can be filled only once.
    void makeBundle(const fs::path& bundle, const std::string& label) {
        fs::create_directories(bundle / "Contents" / "MacOS");
        fs::create_directories(bundle / "Contents" / "Resources");
        fs::copy_file(program, bundle / "Contents" / "MacOS" / "lirano-music");
        ASSERT_TRUE(writePrivateFile(bundle / "Contents" / "Resources" / "marker", label));
    }
    static std::string label(const fs::path& bundle) {
        return readWholeFile(bundle / "Contents" / "Resources" / "marker").value_or("<none>");
    }

    // Runs `bundle`'s own program with the swap arguments.
    SwapRun swap(const fs::path& bundle, const std::vector<std::string>& paths) {
        const fs::path executable = bundle / "Contents" / "MacOS" / "lirano-music";
        std::vector<std::string> arguments{executable.string(), "--swap-application-update"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        // These pointers refer into the strings of arguments, so they are taken only after the
        // last insertion; a later one could move the strings and leave argv dangling.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        const fs::path outFile = root / "stdout", errFile = root / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 are redirected in the child only, into files beside the bundles, so
        // the test's own output is not mixed in.
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        SwapRun run;
        // posix_spawn returns the error number itself, hence the comparison with 0 and no look at
        // errno.
        const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << executable;
        if (spawned != 0)
            return run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Death by a signal maps above 128, so signal 11 reads as 139 and cannot be confused with
        // the program's own 0, 2 or 3.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readWholeFile(outFile).value_or("");
        run.err = readWholeFile(errFile).value_or("");
        fs::remove(outFile);
        fs::remove(errFile);
        return run;
    }

    fs::path program;
    std::string name;
    fs::path root;
    fs::path installed;
    fs::path staged;
    fs::path mountPoint;
};

TEST_F(SwapMode, ExchangesTheBundlesWhenRunFromEitherCopy) {
    for (bool fromStaged : {false, true}) {
        SCOPED_TRACE(fromStaged ? "run from the staged copy" : "run from the installed copy");
        // Labels are read afresh for both passes because the first one swaps them: the second
        // starts with "staged" at the installed path and "installed" at the staged one.
        const std::string before = label(installed), beforeStaged = label(staged);
        const SwapRun run = swap(fromStaged ? staged : installed, {installed.string(), staged.string()});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(label(installed), beforeStaged);
        EXPECT_EQ(label(staged), before);
    }
    // The second run came from the previous bundle, now in the staging folder:
    // everything is back where it started, the staging folder left in place.
    EXPECT_EQ(label(installed), "installed");
    EXPECT_TRUE(fs::is_directory(staged.parent_path()));
}

TEST_F(SwapMode, RefusesAnythingButItsOwnInstallationAndUpdate) {
    // The link points back to root, so link/name reaches the genuine installed bundle and only the
    // link can be at fault.
    fs::create_directory_symlink(root, root / "link");
    makeBundle(root / ".lirano-mac-update.C0FFEE" / "Lirano Music 2.app", "misnamed");
    makeBundle(root / "sub" / ".lirano-mac-update.C0FFEE" / name, "deep");
    makeBundle(root / "elsewhere" / name, "third");

    struct Case {
        const char* name;
        fs::path runFrom;
        std::vector<std::string> paths;
    };
    // The bundles named here really exist, so no row is refused merely for a missing one. Since a
    // refusal moves nothing, the rows can share one set of bundles.
    const Case cases[] = {
        {"installed path with a trailing slash", installed, {installed.string() + "/", staged.string()}},
        {"symbolic link in the installed path", installed, {(root / "link" / name).string(), staged.string()}},
        {"staged bundle with another name", installed,
         {installed.string(), (root / ".lirano-mac-update.C0FFEE" / "Lirano Music 2.app").string()}},
        {"staging folder one level too deep", installed,
         {installed.string(), (root / "sub" / ".lirano-mac-update.C0FFEE" / name).string()}},
        {"run from a third copy", root / "elsewhere" / name, {installed.string(), staged.string()}},
        {"only one path", installed, {installed.string()}},
        {"a fourth argument", installed, {installed.string(), staged.string(), "--now"}},
    };
    for (const auto& c : cases) {
        const SwapRun run = swap(c.runFrom, c.paths);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(label(installed), "installed") << c.name;
        EXPECT_EQ(label(staged), "staged") << c.name;
        EXPECT_EQ(label(root / "sub" / ".lirano-mac-update.C0FFEE" / name), "deep") << c.name;
        EXPECT_EQ(label(root / "elsewhere" / name), "third") << c.name;
    }
}

TEST_F(SwapMode, FailedExchangeLeavesBothBundlesInPlace) {
    // A staging folder on another file system passes every check, but no
    // atomic exchange can cross file systems.
    const fs::path staging = root / ".lirano-mac-update.OTHERFS";
    fs::create_directories(staging);
    // Mounting needs privileges the test run may lack, so a failure skips the test.
    if (::mount("lirano-test", staging.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a second file system here";
    mountPoint = staging;
    const fs::path other = staging / name;
    // Made after the mount, so that the bundle lands on the tmpfs and not in the folder hidden
    // beneath it.
    makeBundle(other, "staged elsewhere");

    const SwapRun run = swap(installed, {installed.string(), other.string()});
    // Status 3 and not 2 shows that the request passed the checks and the exchange itself failed.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(label(installed), "installed");
    EXPECT_EQ(label(other), "staged elsewhere");
}

}  // namespace
}  // namespace lirano
