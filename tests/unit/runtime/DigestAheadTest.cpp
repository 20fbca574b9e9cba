/*
 * Checks that a digest computed ahead of need is handed out once, only for the file it was taken
 * from, and that the ordinary check otherwise reads the file itself. A test begins a digest with
 * DigestAhead::start, then collects it directly through take, passing the file's stat, or lets
 * NodeRuntime::digest decide whether it still applies. The last test covers the path that
 * firstCheckedExecutable derives from the delivery named in desktop.json.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FakeServices.h"
#include "ScriptedCurl.h"
#include "runtime/DigestAhead.h"
#include "runtime/NodeRuntime.h"
#include "support/Sha256.h"
#include "unit/runtime/RuntimeTestSupport.h"

namespace lirano {
namespace {

using namespace lirano::testing;

// Describes the file as it is at the moment of the call. A failed stat fails the test but still
// returns the zeroed struct, because EXPECT_EQ does not stop here.
struct stat identityOf(const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return status;
}

// Waits for the digest taken ahead without taking it: a file of another
// identity never matches.
void waitForDigestAhead(const std::filesystem::path& file) {
    struct stat other {};
    other.st_ino = static_cast<ino_t>(-1);
    (void)DigestAhead::take(file, other);
}

class DigestAheadCheck : public ::testing::Test {
protected:
    TempFolder temp;
    ScriptedLauncher launcher;
    FakeSleeper sleeper;
    // Holds pointers to launcher and sleeper and reads temp.path, so it has to be declared after
    // all three.
    NodeRuntime runtime{NodeRuntimeEnvironment{&launcher, &sleeper, nullptr, temp.path / "cache", std::nullopt, std::nullopt}};
};

TEST_F(DigestAheadCheck, TheCheckTakesTheDigestOfTheUnchangedFileOnce) {
    const auto file = temp.path / "node";
    const auto bytes = randomBytes(NodeRuntime::blockBytes * 2 + 5, 3);
    writeFile(file, bytes);
    DigestAhead::start(file);
    EXPECT_EQ(DigestAhead::take(file, identityOf(file)), Sha256::hexOf(bytes));
    // The first take used the entry up, although the file is still unchanged.
    EXPECT_EQ(DigestAhead::take(file, identityOf(file)), std::nullopt);
    // The check itself then reads the file again.
    EXPECT_EQ(*runtime.digest(file), Sha256::hexOf(bytes));
}

// Whatever happened to the file after its digest was taken ahead, the check
// reports the digest of what it opens.
TEST_F(DigestAheadCheck, AChangedOrReplacedFileIsReadAgain) {
    struct Case {
        const char* name;
        void (*change)(const std::filesystem::path& file, const std::string& bytes);
    };
    const Case cases[] = {
        {"rewritten in place, same size", [](const std::filesystem::path& file, const std::string& bytes) {
             writeFile(file, bytes);
         }},
        {"replaced by another file", [](const std::filesystem::path& file, const std::string& bytes) {
             writeFile(file.string() + ".new", bytes);
             std::filesystem::rename(file.string() + ".new", file);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto file = temp.path / ("node-" + std::to_string(n++));
        // Old and new content are both 4096 bytes, drawn from different seeds, so the size cannot
        // reveal the change.
        writeFile(file, randomBytes(4096, 1));
        DigestAhead::start(file);
        // The old digest has to be finished before the change; otherwise it might read the new
        // bytes and there would be no outdated answer to reject.
        waitForDigestAhead(file);
        const auto other = randomBytes(4096, 2);
        c.change(file, other);
        EXPECT_EQ(*runtime.digest(file), Sha256::hexOf(other)) << c.name;
    }
}

TEST_F(DigestAheadCheck, TheFirstCheckedExecutableFollowsTheDelivery) {
    const auto resources = temp.path / "App.app" / "Contents" / "Resources";
    std::filesystem::create_directories(resources);
    writeFile(resources / "desktop.json", R"({"node_delivery":"bundle/v1","node_sha256":"00"})");
    // No helper file has been written, so the answer is a path worked out from the profile, not a
    // file that was found.
    EXPECT_EQ(runtime.firstCheckedExecutable(resources), temp.path / "App.app" / "Contents" / "Helpers" / "node");
    writeFile(resources / "desktop.json", R"({"node_delivery":"separate/v1"})");
    TestRuntime planned;
    planned.node = "node";
    planned.license = "licence";
    planned.archiveBytes = "archive";
    // Separate delivery needs a plan, since the installed folder takes its name from it.
    NodeRuntime provisioned{NodeRuntimeEnvironment{&launcher, &sleeper, nullptr, temp.path / "cache", planned.planText({"https://127.0.0.1:9/node.tar.gz"}),
                                                   std::nullopt}};
    const auto installed = provisioned.firstCheckedExecutable(resources);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->filename(), "node");
    EXPECT_EQ(installed->parent_path().parent_path().filename(), planned.installedFolder());
    // Four steps up from node: bin, the installed folder, the runtime root, then the base given
    // above.
    EXPECT_EQ(installed->parent_path().parent_path().parent_path().parent_path(), temp.path / "cache");
    writeFile(resources / "desktop.json", "not json");
    EXPECT_EQ(runtime.firstCheckedExecutable(resources), std::nullopt);
}

}  // namespace
}  // namespace lirano
