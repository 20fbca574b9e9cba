/*
 * Exercises the file and process primitives of NodeRuntime one at a time: digesting, validating,
 * appending, running a tool and removing the cache. They share a convention the tests rely on: a
 * failed Result carries a domain, a code and a cancelled flag, while a file that merely does not
 * match is a successful Result holding false. A cancellation stays in force on the runtime object,
 * so tests that call cancel() do so after the steps that must still work.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FakeServices.h"
#include "ScriptedCurl.h"
#include "runtime/NodeRuntime.h"
#include "unit/runtime/RuntimeTestSupport.h"

namespace lirano {
namespace {

using namespace lirano::testing;

class Integrity : public ::testing::Test {
protected:
    TempFolder temp;
    ScriptedLauncher launcher;
    FakeSleeper sleeper;
    NodeRuntime runtime{NodeRuntimeEnvironment{&launcher, &sleeper, nullptr, temp.path / "cache", std::nullopt, std::nullopt}};
};

TEST_F(Integrity, DigestIsTheStandardSha256InLowercaseHex) {
    // Sizes around the 1 MiB block boundary, where a streaming hash goes wrong first.
    for (std::size_t size : {std::size_t(0), std::size_t(3), NodeRuntime::blockBytes, NodeRuntime::blockBytes * 3 + 1}) {
        const auto bytes = size == 3 ? std::string("abc") : randomBytes(size, 11);
        writeFile(temp.path / "f", bytes);
        auto text = runtime.digest(temp.path / "f");
        ASSERT_TRUE(text) << size;
        EXPECT_EQ(*text, Sha256::hexOf(bytes)) << size;
    }
    // The values above come from Sha256::hexOf; a fixed literal also catches an error that digest
    // and hexOf might have in common.
    writeFile(temp.path / "empty", "");
    EXPECT_EQ(*runtime.digest(temp.path / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Integrity, DigestFailsWithTheFileErrorOrTheCancellation) {
    auto missing = runtime.digest(temp.path / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "NSPOSIXErrorDomain");
    // System failures keep errno as their code, so a caller can tell an absent file from other
    // trouble.
    EXPECT_EQ(missing.error().code, ENOENT);

    writeFile(temp.path / "f", "abc");
    // Cancelled before the digest begins: the request must be remembered, not just interrupt work
    // in progress.
    runtime.cancel();
    auto stopped = runtime.digest(temp.path / "f");
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().cancelled);
}

TEST_F(Integrity, ValidChecksLinkSizeAndExactDigestText) {
    const std::string bytes = "runtime bytes";
    const auto digest = sha(bytes);
    writeFile(temp.path / "good", bytes);
    fs::create_symlink(temp.path / "good", temp.path / "link");
    fs::create_directories(temp.path / "folder");
    // The same digest value in other letters: valid compares the text exactly and does not fold
    // case.
    std::string upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        fs::path file;
        std::int64_t bytes;
        std::string digest;
        bool expected;
    };
    // The file holds 13 bytes, so "one byte short" asks for 14. The folder case passes the size
    // that NodeRuntime::size itself reports, so a made-up size is not what gets it refused.
    const std::vector<Case> cases = {
        {"correct", temp.path / "good", static_cast<std::int64_t>(bytes.size()), digest, true},
        {"link to a correct file", temp.path / "link", static_cast<std::int64_t>(bytes.size()), digest, false},
        {"one byte short", temp.path / "good", static_cast<std::int64_t>(bytes.size()) + 1, digest, false},
        {"upper-case digest", temp.path / "good", static_cast<std::int64_t>(bytes.size()), upper, false},
        {"missing", temp.path / "missing", 1, digest, false},
        {"folder", temp.path / "folder", NodeRuntime::size(temp.path / "folder"), digest, false},
    };
    for (const auto& c : cases) {
        auto ok = runtime.valid(c.file, c.bytes, c.digest);
        // Even the missing file must give an answer of false here, not an error.
        ASSERT_TRUE(ok) << c.name;
        EXPECT_EQ(*ok, c.expected) << c.name;
    }
}

TEST_F(Integrity, ValidWithTheWrongSizeNeverReadsTheFile) {
    writeFile(temp.path / "f", "abc");
    runtime.cancel();  // any digest would now fail with the cancellation
    auto ok = runtime.valid(temp.path / "f", 4, sha("abc"));
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok);
    // With the right size, 3, the digest is attempted and the Result itself fails; above, with 4,
    // the Result succeeded and held false.
    EXPECT_FALSE(runtime.valid(temp.path / "f", 3, sha("abc")));
}

TEST_F(Integrity, AppendCreatesAPrivateFileAndAddsEveryBlock) {
    const auto first = randomBytes(NodeRuntime::blockBytes + 5, 1);
    const auto second = randomBytes(2 * NodeRuntime::blockBytes, 2);
    writeFile(temp.path / "a", first);
    writeFile(temp.path / "b", second);
    // The first call creates the target and the second adds to its end, so the order of the two
    // calls is the order of the bytes.
    ASSERT_TRUE(NodeRuntime::append(temp.path / "a", temp.path / "part"));
    ASSERT_TRUE(NodeRuntime::append(temp.path / "b", temp.path / "part"));
    EXPECT_EQ(readFile(temp.path / "part"), first + second);
    struct stat status {};
    ASSERT_EQ(::stat((temp.path / "part").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(NodeRuntime::size(temp.path / "part"), static_cast<std::int64_t>(first.size() + second.size()));
    // A file that is not there counts as 0 bytes instead of failing.
    EXPECT_EQ(NodeRuntime::size(temp.path / "missing"), 0);

    auto missing = NodeRuntime::append(temp.path / "missing", temp.path / "part");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST_F(Integrity, RunReportsTarFailureLaunchErrorAndCancellation) {
    // The length 4 is needed because the text ends in a zero byte, which construction from a plain
    // C string would drop.
    writeFile(temp.path / "truncated.tar.gz", std::string("\x1f\x8b\x08\x00", 4));
    auto failed = runtime.run("/usr/bin/tar", {"-xzf", (temp.path / "truncated.tar.gz").string(), "-C", temp.path.string()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().domain, "LiranoRuntime");
    EXPECT_EQ(failed.error().code, 1);
    EXPECT_EQ(failed.error().description, "运行组件解包未完成。");

    // A tool that cannot be started reports the system's error, unlike one that ran and failed,
    // which gets the runtime's own domain and message.
    auto missingTool = runtime.run(temp.path / "no-such-tool", {});
    ASSERT_FALSE(missingTool);
    EXPECT_EQ(missingTool.error().domain, "NSPOSIXErrorDomain");

    EXPECT_TRUE(runtime.run("/usr/bin/tar", {"--version"}));
    runtime.cancel();
    const auto before = launcher.otherTools().size();
    auto stopped = runtime.run("/usr/bin/tar", {"--version"});
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().cancelled);
    EXPECT_EQ(launcher.otherTools().size(), before);  // nothing started after the cancellation
}

TEST_F(Integrity, RemoveCacheDeletesTheRootButNeverThroughALink) {
    EXPECT_TRUE(runtime.removeCache());  // nothing there yet

    writeFile(temp.path / "cache" / "Lirano Music Runtime" / "x" / "bin" / "node", "n");
    ASSERT_TRUE(runtime.removeCache());
    EXPECT_FALSE(fs::exists(temp.path / "cache" / "Lirano Music Runtime"));
    // Only the runtime's folder goes; the base around it may hold other things and stays.
    EXPECT_TRUE(fs::exists(temp.path / "cache"));

    writeFile(temp.path / "elsewhere" / "keep.txt", "keep");
    // Possible only because the removal above freed this name.
    fs::create_symlink(temp.path / "elsewhere", temp.path / "cache" / "Lirano Music Runtime");
    auto linked = runtime.removeCache();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().description, "运行组件目录需核对，未删除。");
    EXPECT_EQ(readFile(temp.path / "elsewhere" / "keep.txt"), "keep");

    // An explicit base replaces the default one.
    writeFile(temp.path / "other" / "Lirano Music Runtime" / "f", "f");
    ASSERT_TRUE(runtime.removeCache(temp.path / "other"));
    EXPECT_FALSE(fs::exists(temp.path / "other" / "Lirano Music Runtime"));
}

// Failures of the runtime's own share this domain and code, so the message tells them apart. The
// cancelled flag must stay false, or a real failure would look like a requested stop.
TEST(RuntimeError, CarriesTheDomainCodeAndMessage) {
    const auto error = NodeRuntime::runtimeFailure("运行组件目录无效。").value();
    EXPECT_EQ(error.domain, "LiranoRuntime");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, "运行组件目录无效。");
    EXPECT_FALSE(error.cancelled);
}

}  // namespace
}  // namespace lirano
