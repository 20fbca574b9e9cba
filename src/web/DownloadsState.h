#pragma once
// The downloads under way: the MP4 progress observed and the paired lyrics
// still to be saved. Written only by web/Downloads.cpp.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "support/Url.h"

namespace lirano {

class DownloadWriter;
class ProgressObservation;

// The identity of a platform download object, not a value of it.
using DownloadIdentity = std::uint64_t;

struct PairedLyrics {
    Url source;
    std::filesystem::path destination;
};

struct DownloadsState {
    std::map<DownloadIdentity, std::shared_ptr<ProgressObservation>> mp4Progress;  // 38
    std::map<DownloadIdentity, PairedLyrics> lyricDownloads;                       // 39
};

}  // namespace lirano
