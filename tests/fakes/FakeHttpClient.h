#pragma once
// HTTP in tests: every request is recorded; a responder answers at once (on
// the calling thread), otherwise the request waits for respond().
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/HttpClient.h"

namespace lirano::testing {

class FakeHttpClient final : public HttpClient {
public:
    std::function<Result<HttpResponse>(const HttpRequest&)> responder;

    void send(HttpRequest request, std::function<void(Result<HttpResponse>)> completion) override;
    std::vector<HttpRequest> requests() const;
    std::size_t pending() const;
    // Forgets every request (waiting ones are dropped unanswered).
    void clear();
    // Answers the oldest waiting request.
    void respond(Result<HttpResponse> answer);

    static HttpResponse response(long status, std::string body, std::string mimeType = "application/json");

private:
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::deque<std::function<void(Result<HttpResponse>)>> waiting_;
};

}  // namespace lirano::testing
