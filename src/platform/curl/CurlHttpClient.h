#pragma once
// HTTP through libcurl, one thread per request. The shell only talks to its
// own loopback service here, so no proxy is ever used, whatever the
// environment (http_proxy, ALL_PROXY…) or the desktop settings say.
#include "platform/HttpClient.h"

namespace lirano {

class CurlHttpClient final : public HttpClient {
public:
    CurlHttpClient();
    // Runs the request on a new thread; `completion` runs there, once.
    void send(HttpRequest request, std::function<void(Result<HttpResponse>)> completion) override;

    // The request on the calling thread (the thread body of send, exposed for tests).
    static Result<HttpResponse> perform(const HttpRequest& request);
};

}  // namespace lirano
