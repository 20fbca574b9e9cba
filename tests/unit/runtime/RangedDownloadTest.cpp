#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "FakeServices.h"
#include "ScriptedCurl.h"
#include "runtime/NodeRuntime.h"
#include "unit/runtime/RuntimeTestSupport.h"

namespace lirano {
namespace {

using namespace lirano::testing;

constexpr std::int64_t archiveBytes = 52234372;
const std::string url = "https://origin.test/node.tar.gz";

// Keeps the proxy variables of the machine out of these tests.
struct ProxyVariablesCleared {
    ProxyVariablesCleared() {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
    }
    ~ProxyVariablesCleared() { ::unsetenv("HTTPS_PROXY"); }
};

class RangedDownload : public ::testing::Test {
protected:
    ProxyVariablesCleared cleared;
    TempFolder temp;
    ScriptedLauncher launcher;
    FakeSleeper sleeper;
    FakeSystemProxy proxy;
    NodeRuntime runtime{NodeRuntimeEnvironment{&launcher, &sleeper, &proxy, temp.path, std::nullopt, std::nullopt}};
    fs::path part = temp.path / "node.tar.gz.part";

    void partOfSize(std::int64_t size) {
        writeFile(part, "");
        ASSERT_EQ(::truncate(part.c_str(), size), 0);
    }
    Result<int> fetch(RangeSpan span = RangeSpan::NextPiece, std::int64_t bytes = archiveBytes) {
        return runtime.range(url, part, bytes, span, {});
    }
    // Answers a range of `size` made-up bytes, as a correct server would.
    static CurlReply rangeOf(const CurlRequest& request, std::int64_t size, std::int64_t keep = -1) {
        const auto [start, end] = *request.range;
        auto length = static_cast<std::size_t>(end - start + 1);
        CurlReply reply{responseHead(206, {{"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) +
                                                                 "/" + std::to_string(size)}}),
                        std::string(keep >= 0 ? static_cast<std::size_t>(keep) : length, 'r'), 0};
        if (keep >= 0)
            reply.exitStatus = 18;
        return reply;
    }
};

TEST_F(RangedDownload, RunsCurlWithExactlyTheseArguments) {
    launcher.curl = [](const CurlRequest& r) { return rangeOf(r, archiveBytes); };
    ASSERT_EQ(*fetch(), 200);
    const auto requests = launcher.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<std::string> expected = {
        "--silent", "--show-error", "--fail", "--location", "--suppress-connect-headers", "--max-redirs", "5",
        "--proto", "=https", "--proto-redir", "=https", "--connect-timeout", "20", "--max-time", "180",
        "--speed-limit", "16384", "--speed-time", "30", "--header", "Accept-Encoding: identity",
        "--max-filesize", "52234372", "--dump-header", "-", "--output", part.string() + ".chunk",
        "--range", "0-8388607", url};
    EXPECT_EQ(requests[0].arguments, expected);
    EXPECT_EQ(NodeRuntime::size(part), 8388608);
    // The chunk and header files never outlive the request.
    EXPECT_FALSE(fs::exists(part.string() + ".chunk"));
    EXPECT_FALSE(fs::exists(part.string() + ".headers"));
}

TEST_F(RangedDownload, RemainingPiecesGoInOneCurlOneAfterAnother) {
    partOfSize(8388608);
    launcher.curl = [](const CurlRequest& r) { return rangeOf(r, archiveBytes); };
    ASSERT_EQ(*fetch(RangeSpan::RemainingPieces), 200);
    EXPECT_EQ(NodeRuntime::size(part), archiveBytes);
    const auto requests = launcher.requests();
    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const long long start = 8388608LL * static_cast<long long>(i + 1);
        EXPECT_EQ(requests[i].range, std::make_pair(start, std::min<long long>(start + 8388607, archiveBytes - 1))) << i;
        // One process for all, bounded by the largest piece.
        EXPECT_EQ(requests[i].fileSizeLimit, std::optional<std::uint64_t>(8388609)) << i;
    }
    EXPECT_TRUE(requests[0].failEarly);

    // From byte 0 the answer may be the whole file: that request goes alone.
    removeQuietly(part);
    launcher.reset();
    ASSERT_EQ(*fetch(RangeSpan::RemainingPieces), 200);
    EXPECT_EQ(launcher.requests().size(), 1u);
    EXPECT_EQ(NodeRuntime::size(part), 8388608);
}

TEST_F(RangedDownload, APieceThatFallsShortEndsTheChainWithWhatCameBefore) {
    const long long third = 3 * 8388608LL;
    struct Case {
        const char* name;
        std::function<CurlReply(const CurlRequest&)> thirdReply;
        int expected;
        std::int64_t after;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"wrong range", [](const CurlRequest&) {
             return CurlReply{responseHead(206, {{"Content-Range", "bytes 0-8388607/52234372"}}), std::string(8388608, 'w'), 0};
         }, -1, third, 3},
        {"cut short", [](const CurlRequest& r) { return rangeOf(r, archiveBytes, 1000); }, 0, third + 1000, 3},
        {"404", [](const CurlRequest&) { return statusReply(404); }, 404, third, 3},
        {"whole file again", [](const CurlRequest&) { return CurlReply{responseHead(200), std::string(9000000, 'w'), 0}; },
         -1, third, 3},
    };
    for (const auto& c : cases) {
        partOfSize(8388608);
        launcher.reset();
        launcher.curl = [&](const CurlRequest& r) { return r.range->first == third ? c.thirdReply(r) : rangeOf(r, archiveBytes); };
        auto result = fetch(RangeSpan::RemainingPieces);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.expected) << c.name;
        EXPECT_EQ(NodeRuntime::size(part), c.after) << c.name;
        // curl stops at a failed piece itself; the shell stops it at a wrong one.
        EXPECT_LE(launcher.requests().size(), c.expected == 404 ? c.requests : 6u) << c.name;
        for (const auto& entry : fs::directory_iterator(temp.path))
            EXPECT_EQ(entry.path().string().find(".chunk"), std::string::npos) << c.name << ": " << entry.path();
    }
}

TEST_F(RangedDownload, AsksForTheNextPieceAfterThePartFile) {
    struct Case {
        std::int64_t partSize;
        std::pair<long long, long long> range;
    };
    const Case cases[] = {
        {0, {0, 8388607}},
        {8388608, {8388608, 16777215}},
        {31457280, {31457280, 39845887}},
        {archiveBytes - 100, {archiveBytes - 100, archiveBytes - 1}},
    };
    for (const auto& c : cases) {
        partOfSize(c.partSize);
        launcher.curl = [&](const CurlRequest& r) {
            EXPECT_EQ(r.range, c.range);
            return rangeOf(r, archiveBytes);
        };
        EXPECT_EQ(*fetch(), 200) << c.partSize;
        EXPECT_EQ(NodeRuntime::size(part), c.range.second + 1) << c.partSize;
    }
}

TEST_F(RangedDownload, RangeFaultsGiveMinusOneAndKeepNothing) {
    struct Case {
        const char* name;
        std::int64_t partSize;
        std::function<CurlReply(const CurlRequest&)> reply;
    };
    const std::vector<Case> cases = {
        {"200 to a resumed request", 8388608,
         [](const CurlRequest&) { return CurlReply{responseHead(200), std::string(1000, 'w'), 0}; }},
        {"206 with the first piece's range", 8388608,
         [](const CurlRequest&) {
             return CurlReply{responseHead(206, {{"Content-Range", "bytes 0-8388607/52234372"}}), std::string(1000, 'w'), 0};
         }},
        {"206 without a Content-Range", 8388608,
         [](const CurlRequest&) { return CurlReply{responseHead(206), std::string(1000, 'w'), 0}; }},
        {"206 naming another total", 0,
         [](const CurlRequest&) {
             return CurlReply{responseHead(206, {{"Content-Range", "bytes 0-8388607/52234373"}}), std::string(1000, 'w'), 0};
         }},
        {"206 with the right range and one byte too many", 8388608,
         [](const CurlRequest&) {
             return CurlReply{responseHead(206, {{"Content-Range", "bytes 8388608-16777215/52234372"}}),
                              std::string(8388609, 'w'), 0};
         }},
        {"206 with the right range and an endless body", 8388608,
         [](const CurlRequest&) {
             return CurlReply{responseHead(206, {{"Content-Range", "bytes 8388608-16777215/52234372"}}),
                              std::string(3 * 8388608, 'w'), 0};
         }},
    };
    for (const auto& c : cases) {
        partOfSize(c.partSize);
        launcher.curl = c.reply;
        EXPECT_EQ(*fetch(), -1) << c.name;
        EXPECT_EQ(NodeRuntime::size(part), c.partSize) << c.name;
    }
}

TEST_F(RangedDownload, CurlMayWriteOneByteMoreThanTheLargestGoodAnswer) {
    struct Case {
        std::int64_t partSize;
        RangeSpan span;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {0, RangeSpan::NextPiece, archiveBytes + 1},        // from byte 0 the whole file is a good answer
        {8388608, RangeSpan::NextPiece, 8388608 + 1},       // later only the range
        {archiveBytes - 100, RangeSpan::NextPiece, 100 + 1},
        {0, RangeSpan::WholeFile, archiveBytes + 1},
    };
    for (const auto& c : cases) {
        partOfSize(c.partSize);
        launcher.curl = [](const CurlRequest& r) { return r.range ? rangeOf(r, archiveBytes) : statusReply(404); };
        (void)fetch(c.span);
        ASSERT_FALSE(launcher.requests().empty());
        EXPECT_EQ(launcher.requests().back().fileSizeLimit, c.limit) << c.partSize;
    }
}

TEST_F(RangedDownload, WholeFileAnswerFromByteZeroIsKept) {
    const auto file = randomBytes(5000, 3);
    launcher.curl = [&](const CurlRequest&) { return CurlReply{responseHead(200), file, 0}; };
    EXPECT_EQ(*fetch(RangeSpan::NextPiece, 5000), 200);
    EXPECT_EQ(readFile(part), file);

    // A whole-file run asks for no range at all.
    fs::remove(part);
    launcher.curl = [&](const CurlRequest& r) { return serveFrom(file, r); };
    EXPECT_EQ(*fetch(RangeSpan::WholeFile, 5000), 200);
    EXPECT_FALSE(launcher.requests().back().range);
    EXPECT_EQ(readFile(part), file);
}

TEST_F(RangedDownload, NetworkOutcomesFoldIntoTheResult) {
    struct Case {
        const char* name;
        CurlReply reply;
        int expected;
        std::int64_t kept;
    };
    const std::vector<Case> cases = {
        {"404", statusReply(404), 404, 0},
        {"503", statusReply(503), 503, 0},
        {"429", statusReply(429), 429, 0},
        {"connection refused", CurlReply{"", "", 7}, 0, 0},
        {"timed out before headers", CurlReply{"", "", 28}, 0, 0},
        {"cut mid-range keeps its bytes",
         CurlReply{responseHead(206, {{"Content-Range", "bytes 0-8388607/52234372"}}), std::string(3000, 'c'), 18}, 0, 3000},
        {"body longer than the range is a range fault and not kept",
         CurlReply{responseHead(206, {{"Content-Range", "bytes 0-8388607/52234372"}}), std::string(8388609, 'l'), 0}, -1, 0},
        {"redirects then 206",
         CurlReply{"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n" +
                       responseHead(206, {{"Content-Range", "bytes 0-8388607/52234372"}}),
                   std::string(8388608, 'x'), 0},
         200, 8388608},
    };
    for (const auto& c : cases) {
        fs::remove(part);
        launcher.curl = [&](const CurlRequest&) { return c.reply; };
        EXPECT_EQ(*fetch(), c.expected) << c.name;
        EXPECT_EQ(NodeRuntime::size(part), c.kept) << c.name;
    }
}

TEST_F(RangedDownload, UnreachableSystemProxyIsGivenUpForGood) {
    proxy.answer = "http://10.255.255.1:3128";
    launcher.curl = [](const CurlRequest& r) {
        if (r.proxy)
            return CurlReply{"", "", 7};
        return rangeOf(r, archiveBytes);
    };
    EXPECT_EQ(*fetch(), 200);
    auto requests = launcher.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].proxy, "http://10.255.255.1:3128");
    EXPECT_TRUE(requests[1].noProxy);
    EXPECT_FALSE(requests[1].proxy);

    EXPECT_EQ(*fetch(), 200);
    requests = launcher.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[2].noProxy);
    EXPECT_EQ(proxy.lookups.load(), 1);
}

TEST_F(RangedDownload, ProxyFailureWithAnHttpAnswerIsNoProxyFailure) {
    proxy.answer = "http://proxy.test:8080";
    launcher.curl = [](const CurlRequest&) { return statusReply(503); };
    EXPECT_EQ(*fetch(), 503);
    EXPECT_EQ(launcher.requests().size(), 1u);
    EXPECT_EQ(*fetch(), 503);
    EXPECT_EQ(launcher.requests().back().proxy, "http://proxy.test:8080");
}

TEST_F(RangedDownload, ProxyVariablesOfTheEnvironmentWin) {
    proxy.answer = "http://proxy.test:8080";
    ::setenv("HTTPS_PROXY", "http://other.test:1", 1);
    launcher.curl = [](const CurlRequest& r) { return rangeOf(r, archiveBytes); };
    EXPECT_EQ(*fetch(), 200);
    const auto request = launcher.requests().back();
    EXPECT_FALSE(request.proxy);
    EXPECT_FALSE(request.noProxy);
}

TEST(ProxyArgument, WritesAnHttpProxyUrlAndRefusesWhatCurlShouldNotGet) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"http://proxy.test:3128", "http://proxy.test:3128"},
        {"proxy.test:3128", "http://proxy.test:3128"},
        {"https://10.0.0.1:8443/", "http://10.0.0.1:8443"},
        {"http://[fd00::1]:3128", "http://[fd00::1]:3128"},
        {"fd00::1:3128", "http://[fd00::1]:3128"},
        {"direct://", std::nullopt},
        {"socks5://proxy.test:1080", std::nullopt},
        {"http://user:secret@proxy.test:3128", std::nullopt},
        {"proxy.test", std::nullopt},
        {"proxy.test:0", std::nullopt},
        {"proxy.test:65536", std::nullopt},
        {"-K/etc/passwd:80", std::nullopt},
        {"proxy test:80", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(proxyArgumentFor(answer), expected) << answer;
}

TEST_F(RangedDownload, CancellationBeforeTheLaunchStartsNothing) {
    runtime.cancel();
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
    EXPECT_TRUE(launcher.requests().empty());
}

TEST_F(RangedDownload, LaunchErrorIsRaised) {
    launcher.launchError = Error::make("NSPOSIXErrorDomain", ENOENT, "cannot launch /usr/bin/curl");
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_FALSE(fs::exists(part.string() + ".headers"));
}

TEST(DownloadTexts, ProgressDropsFractionsAndWaitsDoubleUpTo180) {
    EXPECT_EQ(downloadProgressText(9 * 1048576 + 524288, 52234372), "正在下载运行组件 9 / 49 MB");
    EXPECT_EQ(downloadProgressText(0, 52234372), "正在下载运行组件 0 / 49 MB");
    EXPECT_EQ(retryWaitText(20), "运行组件正在自动恢复，20 秒后重试，无需点击继续。");
    const std::vector<int> expected = {10, 20, 40, 80, 160, 180, 180, 180, 180};
    for (int attempt = 0; attempt < static_cast<int>(expected.size()); ++attempt)
        EXPECT_EQ(retryDelaySeconds(attempt), expected[attempt]) << attempt;
    EXPECT_EQ(retryDelaySeconds(23), 180);
}

}  // namespace
}  // namespace lirano
