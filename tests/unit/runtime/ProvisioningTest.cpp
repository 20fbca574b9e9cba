/*
 * Drives NodeRuntime::ensure from end to end with scripted downloads in a temporary folder,
 * checking the path it returns, the files it leaves and the message of a failure. Unless delivery
 * is separate, the bundle's own executable is the only candidate. Otherwise ensure tries the
 * installed runtime, a copy from the bundle or another installation, an archive already on disk,
 * and finally the plan's sources. A test arranges files, planText or launcher.curl and then calls
 * the fixture's ensure, which builds a new NodeRuntime each time, so one call affects the next
 * through the disk and the fakes.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "FakeServices.h"
#include "ScriptedCurl.h"
#include "runtime/NodeRuntime.h"
#include "unit/runtime/RuntimeTestSupport.h"

namespace lirano {
namespace {

using namespace lirano::testing;

// The order matters: tests expect the first entry to be asked first. Names under .test are
// reserved for testing.
const std::vector<std::string> sources = {"https://origin.test/node.tar.gz", "https://mirror.test/node.tar.gz",
                                          "https://fallback.test/node.tar.gz"};

// A missing folder gives an empty list, so a test can assert that nothing was created. The names
// are sorted because directory iteration has no defined order.
std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder))
        return names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Provisioning : public ::testing::Test {
protected:
    // The node, licence and archive are made once for the suite; tests reach them through the
    // const rt(). The folder must exist first, since makeTestRuntime is given its path.
    static void SetUpTestSuite() {
        material = new TempFolder;
        testRuntime = new TestRuntime(makeTestRuntime(material->path, 40000));
    }
    static void TearDownTestSuite() {
        delete testRuntime;
        delete material;
    }
    static inline TempFolder* material = nullptr;
    static inline TestRuntime* testRuntime = nullptr;

    void SetUp() override {
        // Clears what the shell running the tests may have set, so that proxy settings come from
        // the fake and not from the machine.
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
        serveArchiveEverywhere();
    }

    const TestRuntime& rt() const { return *testRuntime; }
    TempFolder temp;
    ScriptedLauncher launcher;
    FakeSleeper sleeper;
    FakeSystemProxy proxy;
    // Tests replace this before calling ensure, which passes the current text to the runtime it
    // builds. Its initialiser already needs rt(), so the suite's material has to exist before the
    // fixture is constructed.
    std::string planText = rt().planText(sources);
    std::unique_ptr<NodeRuntime> runtime;
    std::vector<std::string> progress;
    fs::path base = temp.path / "base";
    fs::path root = base / "Lirano Music Runtime";
    fs::path installed = root / rt().installedFolder();
    // Must stand before installationRecord, whose initialiser reads it: members are built in the
    // order of declaration.
    FakeSystemInfo system = [this] {
        FakeSystemInfo info;
        info.supportDirectories = {temp.path / "data"};
        info.cacheDirectory = temp.path / "cache";
        return info;
    }();
    // The other copy's record, where the service writes such records: with the user's data, not the cache.
    std::optional<fs::path> installationRecord = otherCopyInstallationRecord(system);
    fs::path archive = root / rt().name();
    // Holds the bytes received so far under the archive's name plus ".part"; tests write it
    // beforehand to stage an interrupted download.
    fs::path part = root / (rt().name() + ".part");

    void serveArchiveEverywhere() {
        launcher.curl = [this](const CurlRequest& r) { return serveFrom(rt().archiveBytes, r); };
    }
    fs::path bundle(const Json& desktop, const std::optional<std::string>& helper = std::nullopt,
                    const std::optional<std::string>& license = std::nullopt) {
        return makeBundle(temp.path, desktop, helper, license.value_or(rt().license));
    }
    Result<fs::path> ensure(const fs::path& resources) {
        // The environment's default base differs from the base passed to ensure, so a runtime that
        // ignored the argument would install elsewhere and the file checks would fail. The object
        // stays in the fixture so that a sleeper callback can cancel it while ensure is running.
        runtime = std::make_unique<NodeRuntime>(
            NodeRuntimeEnvironment{&launcher, &sleeper, &proxy, temp.path / "default-base", planText, installationRecord});
        return runtime->ensure(resources, base, [this](const std::string& text) { progress.push_back(text); });
    }
    void expectFailure(const Result<fs::path>& result, const std::string& message) {
        // Stops before error() is read from a Result that succeeded. It leaves only this helper,
        // so the calling test carries on.
        ASSERT_FALSE(result) << "succeeded with " << result->string();
        EXPECT_EQ(result.error().domain, "LiranoRuntime");
        EXPECT_EQ(result.error().code, 1);
        EXPECT_EQ(result.error().description, message);
    }
    void installBrokenRuntime() { writeFile(installed / "bin" / "node", "not node"); }
    // Counts the progress texts that begin with the retry message; rfind with position 0 can match
    // only at the start.
    int waits() const {
        int count = 0;
        for (const auto& p : progress)
            count += p.rfind("运行组件正在自动恢复，", 0) == 0;
        return count;
    }
};

TEST_F(Provisioning, InBundleDeliveryReturnsOnlyTheSignedBundleExecutable) {
    const std::string helper = "bundled node";
    struct Case {
        const char* name;
        Json desktop;
        bool accepted;
    };
    // Only the exact text "separate/v1" selects separate delivery: a missing member, another value
    // or other letter case all mean the bundle's own executable. An absent digest, or one that is
    // not a string, counts as a failed check and does not skip it.
    const std::vector<Case> cases = {
        {"no delivery member", {{"node_sha256", sha(helper)}}, true},
        {"another delivery", {{"node_delivery", "in-bundle/v1"}, {"node_sha256", sha(helper)}}, true},
        {"separate in other case", {{"node_delivery", "Separate/v1"}, {"node_sha256", sha(helper)}}, true},
        {"wrong digest", {{"node_sha256", sha("other")}}, false},
        {"digest missing", Json::object(), false},
        {"digest not a string", {{"node_sha256", 5}}, false},
    };
    for (const auto& c : cases) {
        const auto resources = bundle(c.desktop, helper);
        auto result = ensure(resources);
        if (c.accepted) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().description;
            EXPECT_EQ(*result, resources.parent_path() / "Helpers" / "node") << c.name;
        } else {
            expectFailure(result, "安装包中的运行组件校验失败。");
        }
        EXPECT_FALSE(fs::exists(base)) << c.name;  // nothing is created for the bundle's own runtime
    }
    EXPECT_TRUE(launcher.requests().empty());
}

TEST_F(Provisioning, UnreadableDesktopProfileEndsTheCall) {
    const auto resources = bundle(Json::object(), "n");
    fs::remove(resources / "desktop.json");
    auto missing = ensure(resources);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, "NSPOSIXErrorDomain");

    // An array, a cut-off object and a bare string: the profile has to parse and also be an
    // object. Bad content has a different error domain from the unreadable file above.
    for (const char* text : {"[1, 2]", "{\"node_delivery\": ", "\"separate/v1\""}) {
        writeFile(resources / "desktop.json", text);
        auto result = ensure(resources);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().domain, "NSCocoaErrorDomain") << text;
    }
    // In-bundle delivery without the executable: the file error.
    writeFile(resources / "desktop.json", "{}");
    fs::remove(resources.parent_path() / "Helpers" / "node");
    auto noHelper = ensure(resources);
    ASSERT_FALSE(noHelper);
    // The profile names no digest either, yet the file error is what comes back, so the absent
    // executable is noticed first.
    EXPECT_EQ(noHelper.error().code, ENOENT);
}

TEST_F(Provisioning, VerifiedInstalledRuntimeIsReturnedWithoutNetworkOrLock) {
    writeFile(installed / "bin" / "node", rt().node);
    auto result = ensure(bundle(separateDelivery()));
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(*result, installed / "bin" / "node");
    EXPECT_TRUE(launcher.requests().empty());
    // A verified installation is returned before the lock is taken, so it leaves no lock file
    // behind.
    EXPECT_FALSE(fs::exists(root / (rt().name() + ".lock")));
    EXPECT_TRUE(progress.empty());
}

TEST_F(Provisioning, VerifiedBundleExecutableIsCopiedIntoTheCache) {
    // The helper's bytes are the ones the plan names, which is what makes it a candidate for
    // copying.
    const auto resources = bundle(separateDelivery(), rt().node);
    auto result = ensure(resources);
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(*result, installed / "bin" / "node");
    EXPECT_EQ(readFile(installed / "bin" / "node"), rt().node);
    EXPECT_EQ(readFile(installed / "LICENSE"), rt().license);
    EXPECT_EQ(readFile(resources.parent_path() / "Helpers" / "node"), rt().node);  // left in place
    EXPECT_EQ(filesIn(root), std::vector<std::string>{rt().installedFolder()});   // no stage, no lock
    EXPECT_TRUE(launcher.requests().empty());
}

TEST_F(Provisioning, ReusedCopyWithTheWrongLicenceIsRefused) {
    // The executable matches and only the licence differs. Every source could serve a good
    // archive, yet the call fails instead of going on to download.
    auto result = ensure(bundle(separateDelivery(), rt().node, std::string("another licence")));
    expectFailure(result, "复用运行组件校验失败。");
    EXPECT_TRUE(filesIn(root).empty());  // the staging folder is gone, nothing installed
}

TEST_F(Provisioning, OnlyTheOtherCopysRecordNamesARuntimeToReuse) {
    ASSERT_TRUE(installationRecord);
    EXPECT_EQ(*installationRecord, temp.path / "data" / "Lirano Music Desktop" / "installation.json");
    EXPECT_FALSE(otherCopyInstallationRecord(FakeSystemInfo{}));  // no data folder, no candidate

    // This copy's own record names its own data root, never a runtime of another copy.
    writeFile(temp.path / "own" / "runtime" / ("node-v24.19.0-" + rt().platform) / "bin" / "node", rt().node);
    writeFile(temp.path / "data" / "Lirano Music Overseas Desktop" / "installation.json",
              Json{{"schema", "music.desktop-installation/v1"}, {"root", (temp.path / "own").string()}}.dump());
    // With downloads refused, success could only come from a runtime found on disk. The expected
    // failure therefore shows that this copy's own record was not followed.
    launcher.curl = [](const CurlRequest&) { return statusReply(404); };
    expectFailure(ensure(bundle(separateDelivery())), "运行组件下载源暂不可用，已保留进度。");
    EXPECT_FALSE(fs::exists(installed));

    writeFile(temp.path / "other" / "runtime" / ("node-v24.19.0-" + rt().platform) / "bin" / "node", rt().node);
    writeFile(*installationRecord,
              Json{{"schema", "music.desktop-installation/v1"}, {"root", (temp.path / "other").string()}}.dump());
    // The refused attempt above already made requests, so the reuse is judged by an unchanged
    // count, not by zero.
    const auto requestsBefore = launcher.requests().size();
    auto result = ensure(bundle(separateDelivery()));
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(readFile(installed / "bin" / "node"), rt().node);
    EXPECT_EQ(launcher.requests().size(), requestsBefore);
}

TEST_F(Provisioning, RuntimeOfAnotherInstallationIsReused) {
    writeFile(temp.path / "other" / "runtime" / ("node-v24.19.0-" + rt().platform) / "bin" / "node", rt().node);
    // The record has no schema member here; its root alone is enough.
    writeFile(*installationRecord, Json{{"root", (temp.path / "other").string()}}.dump());
    auto result = ensure(bundle(separateDelivery()));
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(readFile(installed / "bin" / "node"), rt().node);
    EXPECT_TRUE(launcher.requests().empty());

    // A relative root names nothing.
    removeQuietly(root);
    writeFile(*installationRecord, Json{{"root", "other"}}.dump());
    launcher.curl = [](const CurlRequest&) { return statusReply(404); };
    expectFailure(ensure(bundle(separateDelivery())), "运行组件下载源暂不可用，已保留进度。");
}

TEST_F(Provisioning, BrokenInstalledFolderBlocksReuseAndInstallation) {
    installBrokenRuntime();
    // The bundle offers the right executable, but a folder that is already there and does not
    // match is not overwritten.
    expectFailure(ensure(bundle(separateDelivery(), rt().node)), "已有运行组件需要完整性修复。");

    // Takes the helper away with the bundle, so nothing is left to reuse. The archive is then
    // downloaded and verified, and the call stops only at installing, with a different message.
    removeQuietly(temp.path / "Test.app");
    expectFailure(ensure(bundle(separateDelivery())), "已有运行组件需要完整性修复，原文件已保留。");
    EXPECT_EQ(readFile(archive), rt().archiveBytes);  // the verified archive stays
    EXPECT_EQ(readFile(installed / "bin" / "node"), "not node");
}

TEST_F(Provisioning, LinkedRuntimeRootIsRefused) {
    fs::create_directories(temp.path / "elsewhere");
    fs::create_directories(base);
    fs::create_symlink(temp.path / "elsewhere", root);
    expectFailure(ensure(bundle(separateDelivery())), "运行组件目录无效。");
    // Nothing may be created through the link, not even the lock.
    EXPECT_TRUE(filesIn(temp.path / "elsewhere").empty());
    EXPECT_TRUE(launcher.requests().empty());
}

TEST_F(Provisioning, DownloadsVerifiesAndInstalls) {
    auto result = ensure(bundle(separateDelivery()));
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(*result, installed / "bin" / "node");
    EXPECT_EQ(readFile(installed / "bin" / "node"), rt().node);
    EXPECT_EQ(readFile(installed / "LICENSE"), rt().license);
    EXPECT_FALSE(fs::exists(installed / "README.md"));  // only the two members
    EXPECT_EQ(launcher.requestedUrls(), std::vector<std::string>{sources[0]});
    // After a download the archive and the lock file remain; the part file and the staging folder
    // do not.
    EXPECT_EQ(filesIn(root), (std::vector<std::string>{rt().installedFolder(), rt().name(), rt().name() + ".lock"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "正在校验并安装运行组件…");
    // One tar, unpacking the archive from its standard input while it arrived.
    const auto tools = launcher.otherTools();
    ASSERT_EQ(tools.size(), 1u);
    // The eight words are tar, its flags, the input, -C with its folder, the strip option and the
    // two members. The folder, at index 4, is left out of the comparison.
    ASSERT_EQ(tools[0].size(), 8u);
    EXPECT_EQ(std::vector<std::string>(tools[0].begin(), tools[0].begin() + 3),
              (std::vector<std::string>{"/usr/bin/tar", "-xzf", "-"}));
    EXPECT_EQ(tools[0][3], "-C");
    EXPECT_EQ(std::vector<std::string>(tools[0].begin() + 5, tools[0].end()),
              (std::vector<std::string>{"--strip-components=1", rt().top() + "/bin/node", rt().top() + "/LICENSE"}));
}

TEST_F(Provisioning, VerifiedArchiveIsUnpackedWithoutDownloading) {
    writeFile(archive, rt().archiveBytes);
    ASSERT_TRUE(ensure(bundle(separateDelivery())));
    EXPECT_TRUE(launcher.requests().empty());
    const auto tools = launcher.otherTools();
    ASSERT_EQ(tools.size(), 1u);
    ASSERT_EQ(tools[0].size(), 8u);
    // The only difference from unpacking during a download is the input: the archive's path in
    // place of "-".
    EXPECT_EQ(std::vector<std::string>(tools[0].begin(), tools[0].begin() + 3),
              (std::vector<std::string>{"/usr/bin/tar", "-xzf", archive.string()}));
}

TEST_F(Provisioning, WhatTarMadeFromBytesThatDidNotVerifyIsNeverInstalled) {
    // The first source's archive is complete but wrong: tar unpacked it as it
    // arrived, so its executable is a wrong one. The second source's good
    // archive is then unpacked again from the file.
    auto wrong = rt().archiveBytes;
    // One byte changes and the length does not, so the size still fits the plan and only the
    // digest can tell.
    wrong[wrong.size() / 2] ^= 0x55;
    launcher.curl = [&](const CurlRequest& r) { return serveFrom(r.url == sources[0] ? wrong : rt().archiveBytes, r); };
    auto result = ensure(bundle(separateDelivery()));
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(readFile(installed / "bin" / "node"), rt().node);
    EXPECT_EQ(readFile(installed / "LICENSE"), rt().license);
    const auto tools = launcher.otherTools();
    // The first run read the wrong bytes from standard input and its output was thrown away; the
    // second read the verified archive from disk.
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(tools[0][2], "-");
    EXPECT_EQ(tools[1][2], archive.string());
    EXPECT_EQ(filesIn(root), (std::vector<std::string>{rt().installedFolder(), rt().name(), rt().name() + ".lock"}));
}

TEST_F(Provisioning, ArchiveThatFailsVerificationIsMovedAsideFirst) {
    writeFile(archive, "damaged archive");
    bool checkedBeforeDownload = false;
    launcher.curl = [&](const CurlRequest& r) {
        // Looks only at the first request: by then the damaged file must have left the archive's
        // name, which the new download will need.
        if (!checkedBeforeDownload) {
            checkedBeforeDownload = true;
            EXPECT_FALSE(fs::exists(archive));
        }
        return serveFrom(rt().archiveBytes, r);
    };
    ASSERT_TRUE(ensure(bundle(separateDelivery())));
    EXPECT_TRUE(checkedBeforeDownload);
    int asides = 0;
    for (const auto& name : filesIn(root)) {
        if (name.rfind(rt().name() + ".invalid-", 0) == 0) {
            ++asides;
            // 9 is the length of ".invalid-"; the suffix after it has 36 characters.
            EXPECT_EQ(name.size(), rt().name().size() + 9 + 36) << name;
            EXPECT_EQ(readFile(root / name), "damaged archive");
        }
    }
    EXPECT_EQ(asides, 1);
}

TEST_F(Provisioning, PartFileIsResumedOrDroppedWhenLargerThanTheArchive) {
    writeFile(part, rt().archiveBytes.substr(0, 30000));
    ASSERT_TRUE(ensure(bundle(separateDelivery())));
    ASSERT_EQ(launcher.requests().size(), 1u);
    // With bytes 0 to 29999 on disk, the next one wanted is number 30000.
    EXPECT_EQ(launcher.requests()[0].range->first, 30000);

    removeQuietly(root);
    // A part longer than the whole archive cannot be its beginning, so the download starts again
    // from 0.
    writeFile(part, rt().archiveBytes + "extra");
    ASSERT_TRUE(ensure(bundle(separateDelivery())));
    EXPECT_EQ(launcher.requests().back().range->first, 0);
}

TEST_F(Provisioning, CompletePartFileThatFailsVerificationIsDeletedAndItsSourceDropped) {
    std::string wrong = rt().archiveBytes;
    // The length stays right, so the download looks complete and fails only at its digest.
    wrong[100] ^= 1;
    launcher.curl = [&](const CurlRequest& r) {
        return serveFrom(r.url == sources[0] ? wrong : rt().archiveBytes, r);
    };
    ASSERT_TRUE(ensure(bundle(separateDelivery())));
    // The first source is asked once: a complete but wrong archive drops it at once, and the next
    // source starts without the bad bytes.
    EXPECT_EQ(launcher.requestedUrls(), (std::vector<std::string>{sources[0], sources[1]}));
    EXPECT_FALSE(fs::exists(part));
}

TEST_F(Provisioning, RefusingSourcesAreDroppedAndBusyOnesTriedAgain) {
    for (int busy : {408, 425, 429, 503}) {
        // Each round needs a clean start: an installation left by the previous code would be
        // returned without any request, and old progress texts would add to waits(). The script is
        // set again as well, because it refers to this round's own map.
        removeQuietly(root);
        launcher.reset();
        progress.clear();
        std::map<std::string, int> asked;
        launcher.curl = [&](const CurlRequest& r) {
            const int n = ++asked[r.url];
            if (r.url == sources[0])
                return statusReply(404);
            // Round one gives 404, busy and 403, which leaves only this source. After a single
            // wait it is asked a second time and serves the archive.
            if (r.url == sources[1])
                return n == 1 ? statusReply(busy) : serveFrom(rt().archiveBytes, r);
            return statusReply(403);
        };
        auto result = ensure(bundle(separateDelivery()));
        ASSERT_TRUE(result) << busy << ": " << result.error().description;
        EXPECT_EQ(asked[sources[0]], 1) << busy;  // never asked again
        EXPECT_EQ(asked[sources[1]], 2) << busy;
        EXPECT_EQ(asked[sources[2]], 1) << busy;
        EXPECT_EQ(waits(), 1) << busy;
    }
}

TEST_F(Provisioning, AllSourcesRefusingFailsAtOnceKeepingProgress) {
    writeFile(part, rt().archiveBytes.substr(0, 1000));
    launcher.curl = [](const CurlRequest&) { return statusReply(403); };
    expectFailure(ensure(bundle(separateDelivery())), "运行组件下载源暂不可用，已保留进度。");
    // One request for each source, and no sleep, since waiting cannot help once every source has
    // been dropped.
    EXPECT_EQ(launcher.requests().size(), 3u);
    EXPECT_TRUE(sleeper.sleeps().empty());
    EXPECT_EQ(NodeRuntime::size(part), 1000);

    // A plan with no sources at all ends with the same message as one whose sources all refused.
    planText = rt().planText({});
    expectFailure(ensure(bundle(separateDelivery())), "运行组件下载源暂不可用，已保留进度。");
}

TEST_F(Provisioning, SourceIgnoringRangesOnResumeGetsAWholeNewDownload) {
    writeFile(part, rt().archiveBytes.substr(0, 1000));
    launcher.curl = [&](const CurlRequest& r) {
        // A 200 carrying the whole archive in answer to a range means the range was ignored. Those
        // bytes cannot be added to the 1000 already held.
        if (r.url == sources[0] && r.range && r.range->first > 0)
            return CurlReply{responseHead(200), rt().archiveBytes, 0};
        if (r.url == sources[0])
            return serveFrom(rt().archiveBytes, r);
        return statusReply(503);
    };
    ASSERT_TRUE(ensure(bundle(separateDelivery())));
    const auto requests = launcher.requests();
    // Three requests try to resume, one for each source. The fourth returns to the first source
    // without a range and writes to a separate restart file, so the bytes already held are not
    // mixed with the new ones. It follows with no wait in between.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].url, sources[0]);
    EXPECT_FALSE(requests[3].range);
    EXPECT_EQ(requests[3].outputFile, part.string() + ".restart.chunk");
    EXPECT_EQ(readFile(installed / "bin" / "node"), rt().node);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(part.string() + ".restart"));
    EXPECT_EQ(waits(), 0);
}

TEST_F(Provisioning, TwentyFiveAttemptsWithGrowingWaitsThenGivesUp) {
    launcher.curl = [](const CurlRequest&) { return statusReply(503); };
    expectFailure(ensure(bundle(separateDelivery())), "运行组件下载暂未完成，进度已保留。");
    EXPECT_EQ(launcher.requests().size(), 25u * 3u);
    std::vector<std::string> expected;
    double total = 0;
    // 25 attempts have 24 waits between them: 10, 20, 40, 80 and 160 seconds, then 19 times 180,
    // which adds up to 3730 seconds.
    for (int attempt = 0; attempt < 24; ++attempt) {
        const int delay = attempt < 5 ? 10 << attempt : 180;
        expected.push_back(retryWaitText(delay));
        total += delay;
    }
    std::vector<std::string> waitTexts;
    for (const auto& p : progress)
        if (p.rfind("运行组件正在自动恢复，", 0) == 0)
            waitTexts.push_back(p);
    EXPECT_EQ(waitTexts, expected);
    const auto sleeps = sleeper.sleeps();
    // Each wait is slept in quarter-second steps, so 3730 seconds make 14920 sleeps. The short
    // steps are what let a cancellation be noticed soon.
    EXPECT_EQ(sleeps.size(), static_cast<std::size_t>(total * 4));
    for (double s : sleeps)
        ASSERT_DOUBLE_EQ(s, 0.25);
    EXPECT_DOUBLE_EQ(sleeper.elapsed(), total);
}

TEST_F(Provisioning, CancellingDuringAWaitEndsWithinOneStepKeepingThePartFile) {
    launcher.curl = [](const CurlRequest&) {
        // Promises 40000 bytes but delivers 5000; 18 is curl's exit code for a transfer that ended
        // short.
        return CurlReply{responseHead(206, {{"Content-Range", "bytes 0-39999/40000"}}), std::string(5000, 'p'), 18};
    };
    planText = rt().planText({sources[0]});
    // Resize the plan's archive to what this source claims; the content never verifies anyway.
    auto plan = rt().plan({sources[0]});
    // Has to equal the total in the Content-Range above, so that the reply agrees with the plan
    // and its 5000 bytes are kept.
    plan["bytes"] = 40000;
    planText = plan.dump();
    // Cancels from inside the third sleep; a fourth would mean the wait had gone on without
    // looking at the request.
    sleeper.onSleep = [this](double) {
        if (sleeper.sleeps().size() == 3)
            runtime->cancel();
    };
    auto result = ensure(bundle(separateDelivery()));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
    EXPECT_EQ(sleeper.sleeps().size(), 3u);  // the next step noticed it
    EXPECT_EQ(NodeRuntime::size(part), 5000);
}

TEST_F(Provisioning, LockHeldElsewhereFailsAtOnce) {
    fs::create_directories(root);
    const auto lockFile = root / (rt().name() + ".lock");
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file description, so this descriptor blocks the runtime's own
    // open of the same file even though both are in one process.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    expectFailure(ensure(bundle(separateDelivery())), "另一个运行组件下载仍在进行。");
    EXPECT_TRUE(launcher.requests().empty());
    ::close(fd);
    EXPECT_TRUE(ensure(bundle(separateDelivery())));  // closing released it

    // A lock file that cannot be opened.
    removeQuietly(root);
    fs::create_directories(lockFile);
    fs::create_directories(root / "x");
    fs::remove(lockFile);
    // The lock's name now leads to a folder, which cannot be opened for writing. This has its own
    // message, apart from the one for a lock that is held.
    fs::create_symlink(root / "x", lockFile);
    expectFailure(ensure(bundle(separateDelivery())), "无法创建运行组件下载锁。");
}

TEST_F(Provisioning, UnpackingFailuresKeepTheArchive) {
    // An archive that verifies against its plan but is no gzip stream: tar fails.
    const std::string notGzip = "this is not an archive";
    auto plan = rt().plan(sources);
    // Digest and size are those of the text itself, so verification passes and the failure can
    // only come from unpacking.
    plan["sha256"] = sha(notGzip);
    plan["bytes"] = notGzip.size();
    planText = plan.dump();
    writeFile(archive, notGzip);
    expectFailure(ensure(bundle(separateDelivery())), "运行组件解包未完成。");
    EXPECT_EQ(readFile(archive), notGzip);
    // The staging folder is gone even though tar failed.
    EXPECT_EQ(filesIn(root), (std::vector<std::string>{rt().name(), rt().name() + ".lock"}));

    // An archive whose executable is not the one the plan names.
    plan = rt().plan(sources);
    // The archive's own digest is untouched, so it downloads, verifies and unpacks; only the check
    // of the unpacked executable fails.
    plan["executable"]["sha256"] = sha("another node");
    planText = plan.dump();
    // Removes the archive that the first half left under the same name.
    removeQuietly(root);
    expectFailure(ensure(bundle(separateDelivery())), "运行组件执行文件校验失败。");
    EXPECT_EQ(readFile(archive), rt().archiveBytes);
}

TEST_F(Provisioning, CancellationBeforeTheStartEndsTheCall) {
    // Built by hand because the fixture's ensure would replace the runtime, and the cancellation
    // with it.
    runtime = std::make_unique<NodeRuntime>(NodeRuntimeEnvironment{&launcher, &sleeper, &proxy, base, planText, std::nullopt});
    runtime->cancel();
    auto result = runtime->ensure(bundle(separateDelivery()), base, {});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
    EXPECT_TRUE(launcher.requests().empty());
}

TEST_F(Provisioning, PlanThatIsNoPlanIsRefusedBeforeAnyDownload) {
    // Each change is made to a fresh copy of a good plan, so one bad value alone must cause the
    // refusal. Member names become arguments of tar, where a leading dash would be read as an
    // option, and names containing ".." could lead out of the runtime's folder.
    const std::vector<std::function<void(Json&)>> damages = {
        [](Json& p) { p["sources"][0]["url"] = "http://origin.test/node.tar.gz"; },
        [](Json& p) { p["sources"][0]["url"] = "-K/etc/passwd"; },
        [](Json& p) { p["name"] = "../escape.tar.gz"; },
        [](Json& p) { p["executable"]["member"] = "--to-command=sh"; },
        [](Json& p) { p["license"]["member"] = "node/../../LICENSE"; },
        [](Json& p) { p["bytes"] = 0; },
        [](Json& p) { p["sha256"] = ""; },
        [](Json& p) { p.erase("license"); },
        [](Json& p) { p["version"] = "../24"; },
    };
    for (std::size_t i = 0; i < damages.size(); ++i) {
        auto plan = rt().plan(sources);
        damages[i](plan);
        planText = plan.dump();
        expectFailure(ensure(bundle(separateDelivery())), "运行组件计划无效。");
    }
    planText = "not json";
    auto result = ensure(bundle(separateDelivery()));
    ASSERT_FALSE(result);
    // Text that does not parse has the JSON error's domain, whereas a parsed plan with bad values
    // has the runtime's own message.
    EXPECT_EQ(result.error().domain, "NSCocoaErrorDomain");
    EXPECT_TRUE(launcher.requests().empty());
}

}  // namespace
}  // namespace lirano
