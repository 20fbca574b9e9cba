/*
 * Reads the markers carried by a download's URL and builds the script that reports progress to the
 * page. Both URL readers go through queryItems, so they compare names and values after
 * percent-decoding.
 */
#include "web/DownloadMarkers.h"

#include <regex>

#include "support/Json.h"
#include "support/Uuid.h"

namespace lirano {

std::optional<std::vector<QueryItem>> queryItems(const std::optional<std::string>& query) {
    if (!query)
        return std::nullopt;
    std::vector<QueryItem> items;
    std::string_view rest(*query);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const auto eq = item.find('=');
        // Splitting comes before decoding, so an encoded separator stays inside its item:
        // "a=1%262&b" gives a with "1&2", then b without a value.
        QueryItem parsed{percentDecode(item.substr(0, eq)), std::nullopt};
        if (eq != std::string_view::npos)
            parsed.value = percentDecode(item.substr(eq + 1));
        items.push_back(std::move(parsed));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

std::optional<std::string> mp4ProgressMarker(const Url& url) {
    const auto items = queryItems(url.query());
    if (!items)
        return std::nullopt;
    for (const auto& item : *items) {
        if (item.name != "mp4_progress")
            continue;
        // Only the first item of that name counts.
        if (!item.value || !parseUuid(*item.value))
            return std::nullopt;
        return item.value;
    }
    return std::nullopt;
}

std::optional<Url> shareExportLyricsSource(const Url& url) {
    static const std::regex filePath("^/api/share-exports/[a-f0-9-]{36}/file$");
    if (!std::regex_search(url.path(), filePath))
        return std::nullopt;
    const auto items = queryItems(url.query());
    if (!items)
        return std::nullopt;
    bool wanted = false;
    // Unlike the progress marker, a match at any position counts:
    // "include_lyrics=0&include_lyrics=1" is accepted.
    for (const auto& item : *items)
        wanted = wanted || (item.name == "include_lyrics" && item.value == "1");
    if (!wanted)
        return std::nullopt;
    const std::string& path = url.path();
    // The pattern above required the path to end in "/file", so cutting four characters leaves the
    // slash for "lyrics" to follow.
    return url.withPathOnly(path.substr(0, path.size() - 4) + "lyrics");
}

std::string mp4DownloadEventScript(const std::string& id, const std::string& state, std::int64_t bytes) {
    // Serializing through Json quotes and escapes the texts, which keeps the script valid whatever
    // characters they hold.
    const Json detail{{"id", id}, {"state", state}, {"bytes", bytes}};
    return "window.dispatchEvent(new CustomEvent('lirano:mp4-download',{detail:" + compactJson(detail) + "}))";
}

}  // namespace lirano
