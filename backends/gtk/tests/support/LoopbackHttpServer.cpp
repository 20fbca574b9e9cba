/*
 * Serves canned HTTP answers on a free loopback port, for tests that need a real server. One
 * thread accepts connections and gives each its own thread, which reads a request, looks its path
 * up and sends a single answer before closing. Routes and stalls are shared between the test and
 * those threads under one mutex, so they can be changed while the server runs. The waits for
 * connections and request bytes time out regularly, which lets the threads notice that the server
 * is stopping.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace lirano::gtk::testing {

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so its port is 0 and the kernel picks a free one. Servers running
    // side by side therefore do not collide.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because serve() uses the listener as soon as it runs.
    thread_ = std::thread([this] { serve(); });
}

// The accepting thread is joined first: it is the one that adds to connections_, so the list can
// be walked only after it has ended.
LoopbackHttpServer::~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (auto& connection : connections_)
        connection.join();
    ::close(listener_);
}

// An answer to this path is sent in full, but its connection stays open until the flag becomes
// true. The flag must be set before the server is destroyed, since the destructor joins the
// waiting thread.
void LoopbackHttpServer::stallUntil(const std::string& path, std::shared_ptr<std::atomic<bool>> release) {
    std::lock_guard lock(mutex_);
    stalls_[path] = std::move(release);
}

void LoopbackHttpServer::route(const std::string& path, HttpAnswer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
}

void LoopbackHttpServer::serve() {
    while (!stopping_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            connections_.emplace_back([this, client] { answer(client); });
    }
}

void LoopbackHttpServer::answer(int client) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers. A request may arrive in several pieces, so
    // the whole text is searched each time, and 65536 bytes bound what one client can make it
    // collect.
    while (!stopping_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    if (request.find("\r\n\r\n") == std::string::npos) {
        ::close(client);
        return;
    }
    std::string path = "/";
    const auto space = request.find(' ');
    if (space != std::string::npos) {
        const auto end = request.find(' ', space + 1);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives the 6 characters
        // "/a?b=1"; the lookup below then uses "/a". Without a second space the length is huge and
        // substr stops at the end of the text.
        path = request.substr(space + 1, end - space - 1);
    }
    const auto query = path.find('?');
    const std::string bare = query == std::string::npos ? path : path.substr(0, query);
    HttpAnswer answer;
    std::shared_ptr<std::atomic<bool>> stall;
    {
        // The answer and the flag are copied out, so the lock is not held during a slow send or a
        // stall.
        std::lock_guard lock(mutex_);
        if (auto held = stalls_.find(bare); held != stalls_.end())
            stall = held->second;
        auto it = routes_.find(bare);
        if (it == routes_.end())
            answer = HttpAnswer{404, "text/plain", "not found", {}, -1};
        else
            answer = it->second;
    }
    // A length of zero or more is announced as given, even if the body differs, so a test can pose
    // a transfer that ends early. A negative one means the body's real size.
    const long long length = answer.announcedLength >= 0 ? answer.announcedLength
                                                         : static_cast<long long>(answer.body.size());
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Type: " + answer.contentType +
                       "\r\nContent-Length: " + std::to_string(length) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : answer.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    const std::string whole = head + answer.body;
    std::size_t sent = 0;
    while (sent < whole.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone away into an error here instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(client, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    while (stall && !*stall)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

}  // namespace lirano::gtk::testing
