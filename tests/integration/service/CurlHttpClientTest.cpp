// The loopback HTTP client against a small local server: never a proxy,
// redirects answered as they are, the body cap, the header and type fields.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <future>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/curl/CurlHttpClient.h"

namespace lirano {
namespace {

// Answers every connection with `answer`, recording what it was sent.
class LoopbackServer {
public:
    // Binding with port 0 makes the kernel choose a free port, which getsockname then reports for
    // url(). The thread starts last, when the socket is already listening, so a test can connect
    // as soon as the constructor returns.
    explicit LoopbackServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // The flag is set before the socket is shut down, so a serve() woken from accept finds
        // either a failed accept or a true flag and leaves its loop. The join must finish before
        // the members the thread uses are destroyed.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Holds the latest request only, as each connection replaces the one before.
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve() {
        while (!stopping_) {
            // Also the way out at shutdown: accept fails once the destructor has closed down the
            // listening socket.
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            // TCP may deliver the head in several pieces, so reading goes on until the blank line
            // that ends it, or until the client stops sending.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const auto headerEnd = request.find("\r\n\r\n");
            const auto lengthAt = request.find("Content-Length: ");
            // The position check keeps a "Content-Length: " inside the body from being taken for
            // the header. The name with its colon and space is 16 characters, and stoul stops at
            // the carriage return after the digits. With the head ending at offset 100 and a
            // length of 33, the whole request is 100 + 4 + 33 = 137 bytes.
            if (headerEnd != std::string::npos && lengthAt != std::string::npos && lengthAt < headerEnd) {
                const auto wanted = headerEnd + 4 + std::stoul(request.substr(lengthAt + 16));
                while (request.size() < wanted) {
                    const auto n = ::read(client, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    request.append(buffer, static_cast<std::size_t>(n));
                }
            }
            {
                // Stored before the answer is written, so a test that already has its answer finds
                // the matching request in received().
                std::lock_guard lock(mutex_);
                received_ = request;
            }
            ::write(client, answer_.data(), answer_.size());
            ::close(client);
        }
    }
    std::string answer_;
    int fd_ = -1;
    int port_ = 0;
    // Written by the destroying thread and read by the server thread without the mutex, hence
    // atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string received_;
};

// Answers one connection in pieces: each piece after its delay, then holds
// the connection open, sending nothing more, until the server is destroyed.
class StallingServer {
public:
    struct Piece {
        // Counted from the moment the previous piece was written, not from the start of the
        // answer.
        std::chrono::milliseconds delay;
        std::string bytes;
    };
    explicit StallingServer(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~StallingServer() {
        {
            // Changed under the mutex, so the server thread cannot miss it between testing the
            // predicate and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/audio"; }

private:
    // Runs on the server's thread.
    void serve() {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return;
        char buffer[4096];
        std::string request;
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // The waits below release this lock while they sleep, which is what lets the destructor
        // set stopping_.
        std::unique_lock lock(mutex_);
        for (const auto& piece : pieces_) {
            // True means the server is being destroyed; running out the delay gives false and the
            // piece is sent. A zero delay therefore sends at once.
            if (wake_.wait_for(lock, piece.delay, [this] { return stopping_; }))
                break;
            ::write(client, piece.bytes.data(), piece.bytes.size());
        }
        // Closing the connection here would show curl an ended transfer instead of a silent one,
        // and the idle time-out would not be what is tested.
        wake_.wait(lock, [this] { return stopping_; });
        ::close(client);
    }
    std::vector<Piece> pieces_;
    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

// A stall ends the request after the idle time-out, long before the whole
// request's, whether the answer's head or its body is awaited.
TEST(CurlHttpClient, AStalledAnswerEndsAfterTheIdleTimeout) {
    using namespace std::chrono;
    // With no pieces the server reads the request and stays silent, so the client is left waiting
    // for the status line. The other case promises 100 bytes and delivers one.
    const std::vector<StallingServer::Piece> noAnswer{};
    const std::vector<StallingServer::Piece> stalledBody{
        {milliseconds(0), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, {milliseconds(100), "x"}};
    for (const auto& pieces : {noAnswer, stalledBody}) {
        StallingServer server(pieces);
        HttpRequest request;
        request.url = server.url();
        // The two limits lie far apart so that the elapsed time shows which of them ended the
        // request: about 1 s for the idle limit, 30 s for the whole.
        request.timeoutSeconds = 30;
        request.idleTimeoutSeconds = 1;
        const auto started = steady_clock::now();
        const auto answer = CurlHttpClient::perform(request);
        const auto waited = duration_cast<milliseconds>(steady_clock::now() - started);
        ASSERT_FALSE(answer) << "a stalled answer was taken as complete";
        EXPECT_EQ(answer.error().code, CURLE_OPERATION_TIMEDOUT) << answer.error().description;
        // The lower bound sits 100 ms under the idle limit to allow for timer rounding, yet still
        // rules out an immediate failure.
        EXPECT_GE(waited, milliseconds(900));
        EXPECT_LT(waited, seconds(10)) << "the stall was waited out to the whole time-out";
    }
}

TEST(CurlHttpClient, AnAnswerThatKeepsComingOutlastsTheIdleTimeout) {
    using namespace std::chrono;
    // 5 s of a byte every 250 ms against a 2 s idle limit: headroom for a loaded machine's late wake-ups.
    std::vector<StallingServer::Piece> pieces{{milliseconds(0), "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n"}};
    std::string expected;
    // Sends 'a' to 't', one letter per piece, matching the declared length of 20. A limit counted
    // from the start of the request would cut the body at 2 s, after about eight letters.
    for (int i = 0; i < 20; ++i) {
        expected += static_cast<char>('a' + i);
        pieces.push_back({milliseconds(250), std::string(1, static_cast<char>('a' + i))});
    }
    StallingServer server(pieces);
    HttpRequest request;
    request.url = server.url();
    request.timeoutSeconds = 30;
    request.idleTimeoutSeconds = 2;
    const auto answer = CurlHttpClient::perform(request);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->body, expected) << "bytes that kept coming for longer than the idle time-out were cut";
}

TEST(CurlHttpClient, NeverUsesAProxyWhateverTheEnvironmentSays) {
    // The mixed-case type with a charset parameter and the capitalised X-Thing are there to show
    // how the client normalises both.
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Type: Application/JSON; charset=utf-8\r\nX-Thing: 1\r\nContent-Length: 2\r\n\r\n{}");
    // A proxy that does not exist: any use of it would fail the request.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        ::setenv(name, "http://127.0.0.1:9", 1);
    ::setenv("NO_PROXY", "", 1);
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/api/call");
    request.headers = {{"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1:1"}};
    request.body = R"({"capability":"x","arguments":{}})";
    request.timeoutSeconds = 5;
    auto answer = CurlHttpClient::perform(request);
    // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
    // the dead proxy set for later tests in this process.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY"})
        ::unsetenv(name);
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->status, 200);
    // The type comes back in lower case without its parameters, and header names are looked up in
    // lower case.
    EXPECT_EQ(answer->mimeType, "application/json");
    EXPECT_EQ(answer->headers.at("x-thing"), "1");
    EXPECT_EQ(answer->body, "{}");
    EXPECT_EQ(answer->expectedLength, std::optional<long long>(2));
    const auto sent = server.received();
    EXPECT_TRUE(sent.starts_with("POST /api/call HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nOrigin: http://127.0.0.1:1\r\n"), std::string::npos);
    // Holds because the server reads on to the full Content-Length before it records the request.
    EXPECT_TRUE(sent.ends_with(request.body));
    // The server sends no interim 100 Continue, so a client that asked for one would wait for
    // nothing.
    EXPECT_EQ(sent.find("Expect:"), std::string::npos);
}

// The 302 itself is the result. Following it would take a loopback client out to another host.
TEST(CurlHttpClient, RedirectsAreAnsweredAsTheyAre) {
    LoopbackServer server("HTTP/1.1 302 Found\r\nLocation: http://example.com/\r\nContent-Length: 0\r\n\r\n");
    HttpRequest request;
    request.url = server.url();
    auto answer = CurlHttpClient::perform(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 302);
}

TEST(CurlHttpClient, ABodyOverTheCapFailsTheRequest) {
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'));
    HttpRequest request;
    request.url = server.url();
    // The answer declares and sends 100 bytes against a cap of 10. The result must be an error,
    // not a body cut to ten bytes.
    request.maximumBodyBytes = 10;
    EXPECT_FALSE(CurlHttpClient::perform(request));
}

// The first request relies on nothing listening at port 9. The second goes to a live server, so
// its failure can only come from the header value.
TEST(CurlHttpClient, RefusedConnectionsAndHeaderInjectionFail) {
    HttpRequest request;
    request.url = "http://127.0.0.1:9/";
    request.timeoutSeconds = 2;
    EXPECT_FALSE(CurlHttpClient::perform(request));
    LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    request.url = server.url();
    // Sent as it is, this value would end the Origin line and start a second header of its own.
    request.headers = {{"Origin", "x\r\nInjected: 1"}};
    EXPECT_FALSE(CurlHttpClient::perform(request));
}

TEST(CurlHttpClient, SendCompletesOnAnotherThread) {
    LoopbackServer server("HTTP/1.1 204 No Content\r\n\r\n");
    CurlHttpClient client;
    // The callback refers to this promise on another thread, so it must outlive the call; waiting
    // on its future below sees to that.
    std::promise<std::pair<long, std::thread::id>> done;
    HttpRequest request;
    request.url = server.url("/api/health");
    client.send(request, [&](Result<HttpResponse> answer) {
        // A failed request is reported as -1, which makes the status check fail instead of leaving
        // the test waiting.
        done.set_value({answer ? answer->status : -1, std::this_thread::get_id()});
    });
    auto [status, thread] = done.get_future().get();
    EXPECT_EQ(status, 204);
    EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace lirano
