#include "platform/curl/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <thread>

namespace lirano {

namespace {

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    bool overflow = false;
    bool aborted = false;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

// Runs on the request's thread.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer.request->onBodyChunk) {
        if (!transfer.request->onBodyChunk(std::string_view(data, bytes))) {
            transfer.aborted = true;
            return 0;
        }
        return bytes;
    }
    if (transfer.response.body.size() + bytes > transfer.request->maximumBodyBytes) {
        transfer.overflow = true;
        return 0;
    }
    transfer.response.body.append(data, bytes);
    return bytes;
}

// Runs on the request's thread: headers of the last response only.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        transfer.response.headers[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    return bytes;
}

// libcurl's global set-up (OpenSSL's among it) is made by the first request,
// on its own thread, rather than while the program starts: it costs the
// launch screen's first frame milliseconds and nothing needs it before.
// It is safe on any thread since libcurl 7.84.
CURL* newEasyHandle() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return curl_easy_init();
}

struct EasyHandle {
    CURL* handle = newEasyHandle();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (handle)
            curl_easy_cleanup(handle);
    }
};

}  // namespace

CurlHttpClient::CurlHttpClient() = default;

Result<HttpResponse> CurlHttpClient::perform(const HttpRequest& request) {
    EasyHandle easy;
    if (!easy.handle)
        return fail("LiranoHttp", CURLE_FAILED_INIT, "the HTTP client could not start");
    CURL* h = easy.handle;
    Transfer transfer;
    transfer.request = &request;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Never a proxy: the empty proxy turns off the environment's, and "*"
    // exempts every host from any proxy that might still apply.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(0.001, request.timeoutSeconds) * 1000));
    if (request.idleTimeoutSeconds > 0) {
        // A stall ends the request: connecting may take this long, and after
        // that fewer than one byte a second over this many whole seconds is
        // a stall, whether the answer's head or its body is awaited.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idleTimeoutSeconds * 1000));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, std::ceil(request.idleTimeoutSeconds))));
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST" || !request.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
        if (request.method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            return fail("LiranoHttp", CURLE_BAD_FUNCTION_ARGUMENT, "a request header is not a single line");
        hasExpect = hasExpect || lower(name) == "expect";
        easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip for request bodies.
    if (!hasExpect)
        easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    const CURLcode code = curl_easy_perform(h);
    if (transfer.overflow)
        return fail("LiranoHttp", CURLE_FILESIZE_EXCEEDED, "the answer is larger than allowed");
    if (transfer.aborted)
        return fail(Error::cancellation());
    if (code != CURLE_OK)
        return fail("LiranoHttp", static_cast<int>(code), curl_easy_strerror(code));

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        transfer.response.url = effective;
    char* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        std::string mime(type);
        mime = trim(mime.substr(0, mime.find(';')));
        transfer.response.mimeType = lower(mime);
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        transfer.response.expectedLength = static_cast<long long>(length);
    return std::move(transfer.response);
}

void CurlHttpClient::send(HttpRequest request, std::function<void(Result<HttpResponse>)> completion) {
    std::thread([request = std::move(request), completion = std::move(completion)] {
        // Runs on the request's own thread.
        completion(perform(request));
    }).detach();
}

}  // namespace lirano
