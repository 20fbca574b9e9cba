/*
 * Records each request, then either answers it through the responder or queues its completion,
 * which respond() later takes in order of arrival. One mutex guards both lists, and completions
 * run after it is released, so they may send again.
 */
#include "FakeHttpClient.h"

namespace lirano::testing {

void FakeHttpClient::send(HttpRequest request, std::function<void(Result<HttpResponse>)> completion) {
    std::function<Result<HttpResponse>(const HttpRequest&)> answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // Copied under the lock and called outside it, so a responder may itself call requests()
        // or pending().
        answer = responder;
        if (!answer)
            waiting_.push_back(std::move(completion));
    }
    if (answer)
        completion(answer(request));
}

std::vector<HttpRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeHttpClient::pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void FakeHttpClient::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    waiting_.clear();
}

void FakeHttpClient::respond(Result<HttpResponse> answer) {
    std::function<void(Result<HttpResponse>)> completion;
    {
        std::lock_guard lock(mutex_);
        // With nothing waiting, the answer is dropped and not kept for a later request.
        if (waiting_.empty())
            return;
        completion = std::move(waiting_.front());
        waiting_.pop_front();
    }
    completion(std::move(answer));
}

HttpResponse FakeHttpClient::response(long status, std::string body, std::string mimeType) {
    HttpResponse response;
    response.status = status;
    response.mimeType = std::move(mimeType);
    response.body = std::move(body);
    // Read from response.body because the parameter has been moved from; a body of "{}" gives 2.
    response.expectedLength = static_cast<long long>(response.body.size());
    return response;
}

}  // namespace lirano::testing
