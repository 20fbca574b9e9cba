#pragma once
// HTTP requests to the local origin (and, for tests, anywhere on loopback).
// Completions run on a background thread; callers hand them to the main queue.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Result.h"

namespace lirano {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole request, from connecting to the last byte.
    double timeoutSeconds = 60;
    // The longest wait for the connection or for the answer's next bytes (a
    // URL session's request time-out); 0 for none beyond the whole's.
    double idleTimeoutSeconds = 0;
    // Redirects are answered as they are (never followed) unless this is set.
    bool followRedirects = false;
    // Cap on the body kept in memory; a larger body fails the request.
    std::size_t maximumBodyBytes = 64u << 20;
    // When set, the body streams to this callback instead of memory; returning
    // false aborts the transfer.
    std::function<bool(std::string_view chunk)> onBodyChunk;
};

struct HttpResponse {
    long status = 0;
    std::string url;       // the address that answered
    std::string mimeType;  // Content-Type without parameters, lower case
    std::optional<long long> expectedLength;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Runs `completion` once on a background thread. Requests never use a
    // proxy: the shell only ever talks to its own loopback service.
    virtual void send(HttpRequest request, std::function<void(Result<HttpResponse>)> completion) = 0;
};

}  // namespace lirano
