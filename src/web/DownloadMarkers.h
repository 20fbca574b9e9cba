#pragma once
// What a download's starting URL says about it: the MP4 progress marker and
// the paired-lyrics request of a share export. The caller has already checked
// that the URL is of the local origin.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/Url.h"

namespace lirano {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // nothing for an item without '='
};
// The query split into items, percent-decoded, in order. Nothing without a query.
std::optional<std::vector<QueryItem>> queryItems(const std::optional<std::string>& query);

// The first "mp4_progress" item's value, when it is a UUID text (kept as written).
std::optional<std::string> mp4ProgressMarker(const Url& url);

// For /api/share-exports/<id>/file with an "include_lyrics=1" item: the same
// origin's /api/share-exports/<id>/lyrics with no query.
std::optional<Url> shareExportLyricsSource(const Url& url);

// The page script dispatching "lirano:mp4-download" with {id, state, bytes}.
std::string mp4DownloadEventScript(const std::string& id, const std::string& state, std::int64_t bytes);

}  // namespace lirano
