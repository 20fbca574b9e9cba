// The provisioner against real curl, tar and a local HTTPS server.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

#include "FakeServices.h"
#include "RuntimeHarness.h"
#include "platform/Sleeper.h"
#include "runtime/NodeRuntime.h"

namespace lirano {
namespace {

using namespace lirano::testing;
using Clock = std::chrono::steady_clock;

// The tests run NodeRuntime, in process or through the lirano-runtime tool, against a local HTTPS
// server whose url() takes the way it should answer, such as ok, cut=5000 or status=403. ensure()
// works from a plan of source addresses: it downloads pieces into a part file, installs the
// archive and returns the path of node, while range() and run() are called directly to test one
// transfer or one tool. The server, its request log and the archives are shared by the suite, so
// tests note the request count first and look at what came after it. The cache folder, launcher,
// sleepers and proxy are new for each test.
class RuntimeDownload : public ::testing::Test {
protected:
    // The server is given the served folder by path, so bigRuntime() can add its archive later,
    // while the server is already running.
    static void SetUpTestSuite() {
        material = new TempFolder;
        fs::create_directories(material->path / "served");
        fs::create_directories(material->path / "tls");
        fs::create_directories(material->path / "small");
        fs::create_directories(material->path / "big");
        small = new TestRuntime(makeTestRuntime(material->path / "small", 60000, 1));
        fs::copy_file(small->archive, material->path / "served" / "small.tar.gz");
        server = new HttpsServer(material->path / "served", material->path / "tls");
    }
    // Over 30 MiB, incompressible: five pieces, and a cut inside the fourth. Made
    // only for the tests that need it (ctest runs every test in its own process).
    static const TestRuntime& bigRuntime() {
        // Null means not made yet; later calls return the same object. The copy into the served
        // folder happens here too, so a test must call this before it requests big.tar.gz.
        if (!big) {
            big = new TestRuntime(makeTestRuntime(material->path / "big", 34 * 1048576, 2));
            fs::copy_file(big->archive, material->path / "served" / "big.tar.gz");
        }
        return *big;
    }
    static void TearDownTestSuite() {
        // The server goes first, while the folders it was given still exist, and material goes
        // last because it holds the others' files. Deleting big is harmless when no test asked for
        // it, since delete does nothing on a null pointer.
        delete server;
        delete small;
        delete big;
        delete material;
    }
    // Pointers, so that these objects live from SetUpTestSuite to TearDownTestSuite and not from
    // program start to exit.
    static inline TempFolder* material;
    static inline TestRuntime* small;
    static inline TestRuntime* big = nullptr;
    static inline HttpsServer* server;

    TempFolder temp;
    PosixProcessLauncher launcher;
    RealSleeper realSleeper;
    FakeSleeper fakeSleeper;
    FakeSystemProxy proxy;
    // base and resources are built from temp.path, and members are initialised in the order of
    // their declaration, so temp must stay above them. base is only a path here: the folder is not
    // created, which the bundled-runtime test relies on.
    fs::path base = temp.path / "base";
    fs::path resources = makeBundle(temp.path, separateDelivery(), std::nullopt, "licence");

    // The environment receives the addresses of fixture members and of the given sleeper, so the
    // runtime must not outlive the test. Tests that call range() or run() directly pass an empty
    // JSON object as the plan, because they name the address or the tool themselves.
    NodeRuntime makeRuntime(const std::string& plan, Sleeper& sleeper) {
        return NodeRuntime(NodeRuntimeEnvironment{&launcher, &sleeper, &proxy, base, plan, std::nullopt});
    }
    fs::path root() const { return base / "Lirano Music Runtime"; }
    // This file survives a stopped download and is what a later one resumes from. Temporary files
    // with .chunk, .headers or .restart added to its name are expected to be gone when a call
    // returns.
    fs::path part(const TestRuntime& rt) const { return root() / (rt.name() + ".part"); }
    // ASSERT_FALSE leaves just this helper, so it protects the read of error() but the calling
    // test goes on after a failure.
    void expectMessage(const Result<fs::path>& result, const std::string& message) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description, message);
    }
};

TEST_F(RuntimeDownload, ToolInstallsAVerifiedRuntimeAndTheSecondRunStaysOffline) {
    writeFile(temp.path / "plan.json", small->planText({server->url("ok", "small.tar.gz")}));
    const auto tool = buildDir() / "lirano-runtime";
    const std::vector<std::string> arguments = {"ensure", "--resources", resources.string(), "--cache-base", base.string(),
                                                "--plan", (temp.path / "plan.json").string()};
    const auto before = server->requests().size();
    const auto first = runProgram(tool, arguments);
    ASSERT_EQ(first.status, 0) << (first.errLines.empty() ? "" : first.errLines.back());
    const auto installed = root() / small->installedFolder() / "bin" / "node";
    EXPECT_EQ(first.out, installed.string() + "\n");
    EXPECT_EQ(readFile(installed), small->node);
    EXPECT_EQ(first.errLines.back(), "正在校验并安装运行组件…");
    // One request is enough, because the archive of about 60 kB fits into a single 8 MiB piece.
    EXPECT_EQ(server->requestsAfterSettling(before + 1).size(), before + 1);

    const auto lockFile = root() / (small->name() + ".lock");
    ASSERT_TRUE(fs::exists(lockFile));
    // With the lock file gone, its absence after the second run shows that an installed runtime is
    // found without taking the lock.
    fs::remove(lockFile);
    const auto second = runProgram(tool, arguments);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, first.out);
    EXPECT_TRUE(second.errLines.empty());
    EXPECT_FALSE(fs::exists(lockFile));
    // A request that should not happen cannot be waited for, so a stray one gets a moment to reach
    // the log before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server->requests().size(), before + 1);
}

TEST_F(RuntimeDownload, ToolReportsFailureAndChecksFiles) {
    writeFile(temp.path / "plan.json", small->planText({server->url("status=403", "small.tar.gz")}));
    const auto tool = buildDir() / "lirano-runtime";
    const auto failed = runProgram(tool, {"ensure", "--resources", resources.string(), "--cache-base", base.string(),
                                          "--plan", (temp.path / "plan.json").string()});
    EXPECT_EQ(failed.status, 1);
    // Standard output carries the path and nothing else, so a caller that captures it gets no text
    // at all when the tool fails.
    EXPECT_TRUE(failed.out.empty());
    ASSERT_FALSE(failed.errLines.empty());
    EXPECT_NE(failed.errLines.back().find("运行组件下载源暂不可用，已保留进度。"), std::string::npos);

    // An option without its value is a usage error with status 2, distinct from the 1 for a failed
    // download, a digest that differs or a missing file.
    EXPECT_EQ(runProgram(tool, {"ensure", "--resources"}).status, 2);
    const auto digest = runProgram(tool, {"digest", small->archive.string()});
    EXPECT_EQ(digest.status, 0);
    EXPECT_EQ(digest.out, sha(small->archiveBytes) + "\n");
    const auto bytes = std::to_string(small->archiveBytes.size());
    EXPECT_EQ(runProgram(tool, {"valid", small->archive.string(), bytes, sha(small->archiveBytes)}).status, 0);
    // The size is right and just the digest differs, so this fails if the tool compares sizes
    // alone.
    EXPECT_EQ(runProgram(tool, {"valid", small->archive.string(), bytes, sha("other")}).status, 1);
    EXPECT_EQ(runProgram(tool, {"digest", (temp.path / "missing").string()}).status, 1);
}

TEST_F(RuntimeDownload, DownloadCutAfter30MiBResumesFromThePartFile) {
    const std::int64_t cut = 30 * 1048576;
    auto first = makeRuntime(bigRuntime().planText({server->url("cut=" + std::to_string(cut), "big.tar.gz")}), fakeSleeper);
    // The cut makes the first attempt fail, and the pause before the next one is where the test
    // cancels. The cancellation therefore falls between two requests and not within one.
    fakeSleeper.onSleep = [&](double) { first.cancel(); };
    auto stopped = first.ensure(resources, base, {});
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().cancelled);
    // Three whole pieces make 24 MiB, and the other 6 MiB come from the fourth, so the bytes of a
    // piece that was cut are kept as well.
    EXPECT_EQ(NodeRuntime::size(part(bigRuntime())), cut);

    const auto before = server->requests().size();
    auto second = makeRuntime(bigRuntime().planText({server->url("ok", "big.tar.gz")}), realSleeper);
    auto installed = second.ensure(resources, base, {});
    ASSERT_TRUE(installed) << installed.error().description;
    EXPECT_EQ(readFile(*installed), bigRuntime().node);
    const auto requests = server->requests();
    ASSERT_GT(requests.size(), before);
    // An HTTP range includes its last byte, hence the minus one. The next piece would run from 30
    // to 38 MiB, past the end of the archive at about 34 MiB, so min() picks the archive's size.
    const auto last = std::min<std::int64_t>(cut + NodeRuntime::pieceBytes, bigRuntime().archiveBytes.size()) - 1;
    EXPECT_EQ(requests[before]["range"], "bytes=31457280-" + std::to_string(last));
    // With this encoding the body consists of the archive's own bytes, which is what the offsets
    // of the part file count.
    EXPECT_EQ(requests[before]["encoding"], "identity");
    // The finished archive stays in the cache under its name without .part, and its two portions
    // from different runtimes join without a gap or an overlap.
    EXPECT_EQ(readFile(root() / bigRuntime().name()), bigRuntime().archiveBytes);
}

TEST_F(RuntimeDownload, RealCurlOutcomesOfOneRequest) {
    struct Case {
        const char* name;
        std::string url;
        std::int64_t seeded;  // bytes of the part file before the request
        // What range() returns: 200 once the requested bytes are stored, also for a resumed piece;
        // an error status such as 404 as it came; -1 for an answer that does not fit the requested
        // range; 0 when the transfer itself fails, as with a cut body, a refused redirect or no
        // connection.
        int expected;
        // Size of the part file afterwards. An error or a wrong range leaves it as it was, while a
        // cut body still adds what arrived, here 5000 bytes.
        std::int64_t after;
    };
    const auto smallBytes = static_cast<std::int64_t>(small->archiveBytes.size());
    const std::vector<Case> cases = {
        {"whole small archive", server->url("ok", "small.tar.gz"), 0, 200, smallBytes},
        {"resumed", server->url("ok", "small.tar.gz"), 1000, 200, smallBytes},
        {"206 with the wrong range", server->url("wrong-range", "small.tar.gz"), 1000, -1, 1000},
        {"404", server->url("status=404", "small.tar.gz"), 0, 404, 0},
        {"503", server->url("status=503", "small.tar.gz"), 0, 503, 0},
        {"429", server->url("status=429", "small.tar.gz"), 0, 429, 0},
        {"five redirects followed", server->url("redirect=5", "small.tar.gz"), 0, 200, smallBytes},
        {"a sixth redirect refused", server->url("redirect=6", "small.tar.gz"), 0, 0, 0},
        {"redirect to http refused", server->url("redirect-http", "small.tar.gz"), 0, 0, 0},
        {"body cut mid-range keeps its bytes", server->url("cut=5000", "small.tar.gz"), 0, 0, 5000},
        // Fewer bytes left than the answer's headers take, alone and behind redirects.
        {"50 bytes left", server->url("ok", "small.tar.gz"), smallBytes - 50, 200, smallBytes},
        {"1 byte left", server->url("ok", "small.tar.gz"), smallBytes - 1, 200, smallBytes},
        {"50 bytes left behind a redirect", server->url("redirect=1", "small.tar.gz"), smallBytes - 50, 200, smallBytes},
        {"1 byte left behind five redirects", server->url("redirect=5", "small.tar.gz"), smallBytes - 1, 200, smallBytes},
        {"connection refused", "https://127.0.0.1:" + std::to_string(closedPort()) + "/ok/small.tar.gz", 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto file = temp.path / "one.part";
        // The cases share one path, so a leftover file would turn a case that starts from nothing
        // into a resumed one.
        removeQuietly(file);
        if (c.seeded > 0)
            writeFile(file, small->archiveBytes.substr(0, static_cast<std::size_t>(c.seeded)));
        auto runtime = makeRuntime("{}", realSleeper);
        auto result = runtime.range(c.url, file, smallBytes, RangeSpan::NextPiece, {});
        // A refused or broken request is still a result with a number, so this holds for each
        // case; the outcome is in the value.
        ASSERT_TRUE(result) << c.name << ": " << result.error().description;
        EXPECT_EQ(*result, c.expected) << c.name;
        EXPECT_EQ(NodeRuntime::size(file), c.after) << c.name;
        // The right size does not prove that resumed bytes were joined at the right place, so a
        // complete file is compared by content too.
        if (c.after == smallBytes) {
            EXPECT_EQ(readFile(file), small->archiveBytes) << c.name;
        }
    }
}

TEST_F(RuntimeDownload, RemainingPiecesFollowOneAnotherOverOneConnection) {
    const auto& big = bigRuntime();
    const auto total = static_cast<std::int64_t>(big.archiveBytes.size());
    const auto file = temp.path / "chain.part";
    writeFile(file, big.archiveBytes.substr(0, 1048576));
    const auto before = server->requests().size();
    auto runtime = makeRuntime("{}", realSleeper);
    auto result = runtime.range(server->url("ok", "big.tar.gz"), file, total, RangeSpan::RemainingPieces, {});
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(*result, 200);
    EXPECT_EQ(readFile(file), big.archiveBytes);
    const auto requests = server->requestsAfterSettling(before + 5);
    ASSERT_EQ(requests.size(), before + 5);  // 8 MiB pieces from 1 MiB to the end of 34 MiB
    for (std::size_t i = 0; i < 5; ++i) {
        // The pieces start at 1, 9, 17, 25 and 33 MiB. The fifth would reach 41 MiB, so min() ends
        // it at the last byte of the archive.
        const std::int64_t start = 1048576 + static_cast<std::int64_t>(i) * NodeRuntime::pieceBytes;
        EXPECT_EQ(requests[before + i]["range"],
                  "bytes=" + std::to_string(start) + "-" + std::to_string(std::min(start + NodeRuntime::pieceBytes, total) - 1));
        // An equal client value means that the connection was reused, which spares a new TLS
        // handshake for each piece.
        EXPECT_EQ(requests[before + i]["client"], requests[before]["client"]) << "piece " << i << " on a new connection";
    }
    for (const auto& entry : fs::directory_iterator(temp.path))
        EXPECT_EQ(entry.path().string().find(".chunk"), std::string::npos) << entry.path();

    // Cut inside the third piece: the pieces before it and the bytes of the cut one are kept.
    const std::int64_t cut = 20 * 1048576;
    // This puts the finished file back to its first 1 MiB, so the second transfer starts from the
    // same point as the first.
    writeFile(file, big.archiveBytes.substr(0, 1048576));
    auto again = runtime.range(server->url("cut=" + std::to_string(cut), "big.tar.gz"), file, total,
                               RangeSpan::RemainingPieces, {});
    ASSERT_TRUE(again);
    // The result is 0 although the file grew from 1 to 20 MiB, so progress has to be read from the
    // file's size and not from this value. The cut counts from the start of the archive, not of
    // one answer.
    EXPECT_EQ(*again, 0);
    EXPECT_EQ(readFile(file), big.archiveBytes.substr(0, cut));
}

TEST_F(RuntimeDownload, WholeFileAnswerToAResumedRequestIsStoppedAtItsHeaders) {
    // The trickling body would take minutes; the request ends within one look
    // at the headers (at once when curl writes them, else every 250 ms) after
    // its 200 has arrived. The server logs the request just before it answers,
    // so the time is taken from there: a little longer than from the headers.
    const auto file = temp.path / "resumed.part";
    // These 1000 bytes make the request a resumed one. A 200 answer starts again at byte 0, so
    // appending its body to them would spoil the file.
    writeFile(file, bigRuntime().archiveBytes.substr(0, 1000));
    auto runtime = makeRuntime("{}", realSleeper);
    const auto before = server->requests().size();
    std::atomic<bool> stopped{false};
    // Not atomic: while the watcher runs, no other thread touches it, and the main thread reads it
    // after join(), which makes the watcher's write visible.
    std::optional<Clock::time_point> headersAt;
    std::thread watcher([&] {
        while (!stopped && !headersAt) {
            if (server->requests().size() > before)
                headersAt = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto started = Clock::now();
    auto result = runtime.range(server->url("ignore-resume,slow", "big.tar.gz"), file,
                                static_cast<std::int64_t>(bigRuntime().archiveBytes.size()), RangeSpan::NextPiece, {});
    const auto ended = Clock::now();
    // Set before join(), because the watcher would otherwise loop for ever if no request reached
    // the server.
    stopped = true;
    watcher.join();
    // The assertions wait until after join(): an early return with the thread still joinable would
    // end the whole program.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, -1);
    EXPECT_EQ(NodeRuntime::size(file), 1000);
    ASSERT_TRUE(headersAt) << "the request never reached the server";
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *headersAt);
    std::cout << "[ figure ] 200 to a resumed request stopped " << latency.count() << " ms after its request reached the server ("
              << std::chrono::duration_cast<std::chrono::milliseconds>(ended - started).count()
              << " ms in all); the headers are looked at as curl writes them\n";
    // The piece that was under way is kept with an fsync, which a disk busy
    // with other writers can hold up for a second or two; the trickled piece
    // itself would take 25 s to arrive.
    EXPECT_LT(latency, std::chrono::milliseconds(5000));
}

TEST_F(RuntimeDownload, SourceIgnoringRangesAfterTheFirstPieceIsDownloadedWhole) {
    const auto before = server->requests().size();
    auto runtime = makeRuntime(bigRuntime().planText({server->url("ignore-resume", "big.tar.gz")}), fakeSleeper);
    auto result = runtime.ensure(resources, base, {});
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(readFile(*result), bigRuntime().node);
    const auto requests = server->requests();
    // The first piece is accepted, the second is answered with the whole file and refused, and the
    // third request drops the range and takes the file from its start.
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before]["range"], "bytes=0-8388607");
    EXPECT_EQ(requests[before + 1]["range"], "bytes=8388608-16777215");
    EXPECT_TRUE(requests[before + 2]["range"].is_null());
    // The change from pieces to a whole download follows at once, without the pause that comes
    // before a new attempt.
    EXPECT_TRUE(fakeSleeper.sleeps().empty());
    EXPECT_FALSE(fs::exists(part(bigRuntime())));
}

TEST_F(RuntimeDownload, BodyLongerThanItsRangeIsStoppedKeptNowhereAndItsSourceDropped) {
    // The mirror's headers are right, but its chunked body never ends.
    const auto before = server->requests().size();
    std::int64_t largestProgress = 0;
    const auto progress = [&](const std::string& text) {
        // After this prefix the text goes on with the number of megabytes; stoll reads its digits
        // and stops at the first other character.
        if (text.rfind("正在下载运行组件 ", 0) == 0)
            largestProgress = std::max<std::int64_t>(largestProgress, std::stoll(text.substr(std::string("正在下载运行组件 ").size())));
    };
    auto runtime = makeRuntime(small->planText({server->url("overlong", "small.tar.gz")}), fakeSleeper);
    const auto started = Clock::now();
    expectMessage(runtime.ensure(resources, base, progress), "运行组件下载源暂不可用，已保留进度。");
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));  // not curl's 180 s, once per attempt
    const auto requests = server->requestsAfterSettling(before + 2);
    ASSERT_EQ(requests.size(), before + 2);  // the ranged request, one whole restart, then never again
    EXPECT_EQ(requests[before]["range"], "bytes=0-" + std::to_string(small->archiveBytes.size() - 1));
    EXPECT_TRUE(requests[before + 1]["range"].is_null());
    EXPECT_TRUE(fakeSleeper.sleeps().empty());
    EXPECT_EQ(largestProgress, 0);  // never a megabyte of the 60 kB archive's filler
    // Even the bytes that fell inside the requested range are given up, unlike those of a cut
    // body, which are kept.
    EXPECT_EQ(NodeRuntime::size(part(*small)), 0);
    EXPECT_FALSE(fs::exists(part(*small).string() + ".chunk"));
    EXPECT_FALSE(fs::exists(part(*small).string() + ".restart"));

    // Beside a good mirror, nothing of the faulty one ends up in the archive.
    auto second = makeRuntime(small->planText({server->url("overlong", "small.tar.gz?first"),
                                               server->url("ok", "small.tar.gz")}), fakeSleeper);
    auto result = second.ensure(resources, base, {});
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(readFile(*result), small->node);
}

TEST_F(RuntimeDownload, AllSourcesRefusingEndsAfterOneAttempt) {
    std::vector<std::string> sources;
    // The query suffix makes three different addresses for one file, so the plan holds three
    // distinct sources.
    for (int i = 0; i < 3; ++i)
        sources.push_back(server->url("status=403", "small.tar.gz?source=" + std::to_string(i)));
    auto runtime = makeRuntime(small->planText(sources), fakeSleeper);
    expectMessage(runtime.ensure(resources, base, {}), "运行组件下载源暂不可用，已保留进度。");
    // Each source has answered 403 and is not asked again, so there is no further attempt to pause
    // for.
    EXPECT_TRUE(fakeSleeper.sleeps().empty());
}

TEST_F(RuntimeDownload, CancellingDuringCurlStopsItAndKeepsThePartFile) {
    auto runtime = makeRuntime(bigRuntime().planText({server->url("slow", "big.tar.gz")}), realSleeper);
    std::atomic<bool> cancelledAtAll{false};
    // Written by the canceller and read after join(), so it needs no lock.
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
        const auto chunk = part(bigRuntime()).string() + ".chunk";
        // Bytes in the chunk file show that curl is in the middle of a transfer. The loop gives up
        // after 2000 rounds of 5 ms, about 10 s, and cancels anyway, so ensure() is stopped even
        // if nothing arrives.
        for (int i = 0; i < 2000 && NodeRuntime::size(chunk) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancelledAt = Clock::now();
        runtime.cancel();
        cancelledAtAll = true;
    });
    auto result = runtime.ensure(resources, base, {});
    const auto ended = Clock::now();
    canceller.join();
    ASSERT_TRUE(cancelledAtAll);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended - cancelledAt);
    std::cout << "[ figure ] cancellation ended the download " << latency.count()
              << " ms after it was asked; the download looks for it every 250 ms\n";
    // The piece that was under way is kept with an fsync, which a disk busy
    // with other writers can hold up for a second or two; the trickled piece
    // itself would take 25 s to arrive.
    EXPECT_LT(latency, std::chrono::milliseconds(5000));
    // A part file with content and no chunk file left means that the received bytes were taken
    // over before the temporary file was removed.
    EXPECT_GT(NodeRuntime::size(part(bigRuntime())), 0);
    EXPECT_FALSE(fs::exists(part(bigRuntime()).string() + ".chunk"));
    EXPECT_FALSE(fs::exists(part(bigRuntime()).string() + ".headers"));
}

TEST_F(RuntimeDownload, CancellingDuringTarStopsIt) {
    // tar blocks reading a pipe nobody writes to; opening its other end tells the test tar has started.
    const auto fifo = temp.path / "archive.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(temp.path / "out");
    auto runtime = makeRuntime("{}", realSleeper);
    // Written by the runner thread and read after join().
    Status result;
    std::thread runner([&] { result = runtime.run("/usr/bin/tar", {"-xzf", fifo.string(), "-C", (temp.path / "out").string()}); });
    // This end stays open until the runner has been joined. Closing it sooner would give tar an
    // end of file, and it would fail by itself and not through the cancellation.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    runtime.cancel();
    runner.join();
    ::close(writer);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
}

// A real child whose start is held up by a cancellation: the cancellation
// arrives after the child was handed over but before it counts as running.
class CancelledWhileStarting final : public ChildProcess {
public:
    CancelledWhileStarting(std::shared_ptr<ChildProcess> inner, std::function<void()> cancel)
        : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
    Status launch() override {
        // The order matters: at this moment the inner process is not running yet, so a
        // cancellation that just stops running children would miss it. run() has to notice the
        // cancellation again after the launch.
        cancel_();
        return inner_->launch();
    }
    // This and the methods below forward to the real child, so the runtime sees its true state and
    // its stop requests reach the process.
    bool running() const override { return inner_->running(); }
    void terminate() override { inner_->terminate(); }
    void kill() override { inner_->kill(); }
    int processIdentifier() const override { return inner_->processIdentifier(); }
    std::optional<int> terminationStatus() const override { return inner_->terminationStatus(); }
    const ProcessSpec& spec() const override { return inner_->spec(); }

private:
    std::shared_ptr<ChildProcess> inner_;
    std::function<void()> cancel_;
};

class CancellingLauncher final : public ProcessLauncher {
public:
    PosixProcessLauncher real;
    // Set after construction, because the runtime is built with this launcher's address and so
    // cannot exist first. The callback reads it when a child is launched, so it must be set by
    // then.
    NodeRuntime* runtime = nullptr;
    // Kept so that the test can read the exit status after run() has returned.
    std::shared_ptr<ChildProcess> child;
    std::shared_ptr<ChildProcess> create(ProcessSpec spec) override {
        child = std::make_shared<CancelledWhileStarting>(real.create(std::move(spec)), [this] { runtime->cancel(); });
        return child;
    }
};

TEST_F(RuntimeDownload, ACancellationWhileTheToolStartsStillStopsIt) {
    CancellingLauncher starting;
    NodeRuntime runtime(NodeRuntimeEnvironment{&starting, &realSleeper, &proxy, base, "{}", std::nullopt});
    starting.runtime = &runtime;
    // A tool that ends with 0 only if nothing stops it.
    auto result = runtime.run("/bin/sleep", {"20"});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
    // An exit status must already be there: run() returns once the child has ended, not as soon as
    // it has been asked to stop.
    ASSERT_TRUE(starting.child && starting.child->terminationStatus());
    EXPECT_NE(*starting.child->terminationStatus(), 0) << "the tool ran to its end";
}

TEST_F(RuntimeDownload, LockHeldByAnotherProcessFailsAtOnce) {
    // No ensure() has run in this cache yet, so the folder for the lock file has to be made for
    // the holder.
    fs::create_directories(root());
    PosixProcessLauncher programs;
    LineCollector output;
    ProcessSpec spec;
    spec.executable = fixtureBin() / "runtime_lock_holder";
    spec.arguments = {(root() / (small->name() + ".lock")).string()};
    spec.standardOutput = OutputTarget::pipe();
    spec.onStandardOutput = [&](std::string_view chunk) { output.feed(chunk); };
    auto holder = programs.create(std::move(spec));
    ASSERT_TRUE(holder->launch());
    // The line says that the lock is held; without this wait ensure() could reach the lock before
    // the other process.
    ASSERT_TRUE(output.waitForLines(1));
    ASSERT_EQ(output.lines()[0], "locked");

    const auto before = server->requests().size();
    auto runtime = makeRuntime(small->planText({server->url("ok", "small.tar.gz")}), fakeSleeper);
    expectMessage(runtime.ensure(resources, base, {}), "另一个运行组件下载仍在进行。");
    holder->terminate();
    // The lock ends with the process that holds it, so the test waits up to 500 times 10 ms, about
    // 5 s, before it tries again.
    for (int i = 0; i < 500 && holder->running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The lock is tried before the network, so a refused call leaves no request in the server's
    // log.
    EXPECT_EQ(server->requests().size(), before);

    auto again = makeRuntime(small->planText({server->url("ok", "small.tar.gz")}), fakeSleeper);
    EXPECT_TRUE(again.ensure(resources, base, {}));
}

TEST_F(RuntimeDownload, UnreachableSystemProxyFallsBackToADirectConnection) {
    // Nothing listens on this port, so the connection to the proxy is refused at once and does not
    // run into a timeout.
    proxy.answer = "http://127.0.0.1:" + std::to_string(closedPort());
    auto runtime = makeRuntime(small->planText({server->url("ok", "small.tar.gz")}), fakeSleeper);
    auto result = runtime.ensure(resources, base, {});
    ASSERT_TRUE(result) << result.error().description;
    // The system setting is looked up once; going on without the proxy causes neither a second
    // lookup nor a pause.
    EXPECT_EQ(proxy.lookups.load(), 1);
    EXPECT_TRUE(fakeSleeper.sleeps().empty());
}

TEST_F(RuntimeDownload, BuiltBundleCarriesItsOwnVerifiedRuntime) {
    const fs::path bundleResources = fs::path(std::getenv("LIRANO_BUNDLE_DIR")) / "Contents" / "Resources";
    const auto profile = parseJsonObject(readFile(bundleResources / "desktop.json"));
    ASSERT_TRUE(profile) << "the bundle has no desktop.json";
    // With this delivery the bundle must not contain a node of its own, and there is nothing left
    // to verify, so the test checks that and skips the rest.
    if (stringMember(*profile, "node_delivery") == "separate/v1") {
        EXPECT_FALSE(fs::exists(bundleResources.parent_path() / "Helpers" / "node"));
        GTEST_SKIP() << "separate delivery: the bundle carries no runtime";
    }
    auto runtime = makeRuntime("{}", fakeSleeper);
    auto result = runtime.ensure(bundleResources, base, {});
    ASSERT_TRUE(result) << result.error().description;
    // The bundled program is used where it lies and is not copied into the cache.
    EXPECT_EQ(*result, bundleResources.parent_path() / "Helpers" / "node");
    EXPECT_EQ(integerMember(*profile, "node_bytes"), NodeRuntime::size(*result));
    // The cache folder was not even created, so neither a lock nor a download took place.
    EXPECT_FALSE(fs::exists(base));
}

}  // namespace
}  // namespace lirano
