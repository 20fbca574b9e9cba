#pragma once
// A tiny HTTP server on 127.0.0.1 for window tests: fixed pages by path, a
// thread per connection (the engine opens idle speculative connections),
// every answer closes its connection.
// Knobs for the misbehaviours downloads must survive (a body cut short).
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lirano::gtk::testing {

struct HttpAnswer {
    int status = 200;
    std::string contentType = "text/html; charset=utf-8";
    std::string body;
    std::map<std::string, std::string> headers;
    // When set, Content-Length announces this many bytes but only `body` is sent.
    long long announcedLength = -1;
};

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void route(const std::string& path, HttpAnswer answer);
    // The answers of `path` keep their connection open after the body until
    // `release` turns true (a service that stalls, then ends mid-answer).
    void stallUntil(const std::string& path, std::shared_ptr<std::atomic<bool>> release);

private:
    // Runs on the server thread.
    void serve();
    // Runs on a connection's thread.
    void answer(int client);
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, HttpAnswer> routes_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> stalls_;
    std::thread thread_;
    std::vector<std::thread> connections_;
};

}  // namespace lirano::gtk::testing
