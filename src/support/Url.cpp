/*
 * Splits addresses into their parts with libcurl's URL parser, and decodes percent-escapes and
 * query items. parse, resolve and withPathOnly each load text into a new handle owned by
 * UrlHandle, and fromHandle copies the parts into a Url, so nothing refers to the handle once it
 * is freed. parse alone has a second route, for addresses that libcurl refuses. queryItem takes a
 * query still encoded and decodes it with percentDecode.
 */
#include "support/Url.h"

#include <curl/curl.h>
#include <cctype>
#include <memory>

namespace lirano {
namespace {

// curl_url returns null when memory runs out, so the handle must be checked before use.
struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
};

// libcurl allocates the string it returns, so it is copied and then released with curl_free. An
// absent part and a failed call both give nothing.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // libcurl reads up to the first NUL, so an embedded one would have it parse a shorter text
    // than the caller passed.
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    UrlHandle url;
    if (!url.handle)
        return std::nullopt;
    const std::string copy(text);
    // The flags admit schemes libcurl cannot transfer, an empty authority, and spaces.
    if (curl_url_set(url.handle, CURLUPART_URL, copy.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY | CURLU_ALLOW_SPACE) == CURLUE_OK)
        return fromHandle(url.handle);
    // Opaque addresses (blob:, data:, mailto:, about:) have no authority that
    // libcurl could parse: keep the scheme and the rest as the path.
    const auto colon = copy.find(':');
    // "//" after the colon announces an authority, and libcurl has just refused that text, so it
    // is not taken as opaque. For "about:" the comparison starts at the very end of the string,
    // which compare allows.
    if (colon == std::string::npos || colon == 0 || copy.compare(colon + 1, 2, "//") == 0)
        return std::nullopt;
    // A scheme starts with a letter; digits, '+', '-' and '.' may follow, so "1a:x" is refused.
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(copy[i]);
        const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return std::nullopt;
    }
    for (unsigned char c : copy)
        if (c <= 0x20 || c == 0x7f)
            return std::nullopt;
    Url opaque;
    opaque.text_ = copy;
    opaque.scheme_ = copy.substr(0, colon);
    for (auto& c : opaque.scheme_)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Everything after the first colon goes here undivided: "data:,x?y" gets the path ",x?y" and
    // no query.
    opaque.path_ = copy.substr(colon + 1);
    return opaque;
}

// Loads this address, then sets the reference on the same handle, where libcurl resolves a
// relative one against what is there: "c" on a path of "/a/b" gives "/a/c". An absolute reference
// replaces the address. On an opaque address this gives nothing, as libcurl refuses its text at
// the first step.
std::optional<Url> Url::resolve(std::string_view reference) const {
    if (reference.find('\0') != std::string_view::npos)
        return std::nullopt;
    UrlHandle url;
    if (!url.handle)
        return std::nullopt;
    if (curl_url_set(url.handle, CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK)
        return std::nullopt;
    const std::string copy(reference);
    if (curl_url_set(url.handle, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK)
        return std::nullopt;
    return fromHandle(url.handle);
}

std::optional<Url> Url::withPathOnly(std::string_view path) const {
    UrlHandle url;
    if (!url.handle)
        return std::nullopt;
    if (curl_url_set(url.handle, CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_NO_AUTHORITY) != CURLUE_OK)
        return std::nullopt;
    const std::string copy(path);
    // Setting a part to null removes it. Scheme, host, port and user details stay as they were.
    if (curl_url_set(url.handle, CURLUPART_PATH, copy.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.handle, CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(url.handle, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    return fromHandle(url.handle);
}

// `opaque` must be a CURLU handle; the caller goes on owning it. Text and scheme are required,
// while other parts may be absent, and an absent path becomes empty.
std::optional<Url> Url::fromHandle(void* opaque) {
    auto* handle = static_cast<CURLU*>(opaque);
    auto text = part(handle, CURLUPART_URL);
    auto scheme = part(handle, CURLUPART_SCHEME);
    if (!text || !scheme)
        return std::nullopt;
    Url url;
    url.text_ = std::move(*text);
    url.scheme_ = std::move(*scheme);
    url.host_ = part(handle, CURLUPART_HOST);
    // The port is set only when the address names one, as no default is asked for. libcurl has
    // already checked that it is a number in range, so stoi can read it.
    if (auto port = part(handle, CURLUPART_PORT))
        url.port_ = std::stoi(*port);
    url.user_ = part(handle, CURLUPART_USER);
    url.password_ = part(handle, CURLUPART_PASSWORD);
    url.path_ = part(handle, CURLUPART_PATH).value_or("");
    url.query_ = part(handle, CURLUPART_QUERY);
    url.fragment_ = part(handle, CURLUPART_FRAGMENT);
    return url;
}

std::string percentDecode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text. "%2F" becomes '/', while "%4" at the end and "%zz"
        // are kept as they are, and '+' is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) << 4 | hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Returns the first item whose decoded name matches. In "a=1&b", "a" gives "1", "b" gives an empty
// string and "c" gives nothing.
std::optional<std::string> queryItem(const std::optional<std::string>& query, std::string_view name) {
    if (!query)
        return std::nullopt;
    std::string_view rest(*query);
    while (true) {
        const auto amp = rest.find('&');
        // Without another '&', amp is npos and substr takes all that is left; the name below is
        // cut at '=' in the same way.
        std::string_view item = rest.substr(0, amp);
        const auto eq = item.find('=');
        const std::string itemName = percentDecode(item.substr(0, eq));
        // Empty items, as between the signs in "a=1&&b=2", are skipped, so they do not match even
        // an empty name.
        if (!item.empty() && itemName == name)
            return eq == std::string_view::npos ? std::string() : percentDecode(item.substr(eq + 1));
        if (amp == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

}  // namespace lirano
