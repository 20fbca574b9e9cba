/*
 * Pairs MIME types with file-name extensions in one fixed table that can be searched from either
 * side. Both lookups lower-case their argument, scan from the top and return the first row that
 * equals the whole text, so row order decides between aliases. They keep no state, and a value
 * without a row gives nothing.
 */
#include "web/FileTypes.h"

#include "web/PageText.h"

namespace lirano {
namespace {

// Both texts must be written in lower case, since only the caller's side is folded before
// comparing.
struct Known {
    const char* mimeType;
    const char* extension;
};

// The preferred MIME type comes first for each extension; aliases after it.
constexpr Known kKnown[] = {
    {"audio/mpeg", "mp3"},       {"audio/mp3", "mp3"},         {"audio/wav", "wav"},         {"audio/x-wav", "wav"},
    {"audio/wave", "wav"},       {"audio/vnd.wave", "wav"},    {"audio/flac", "flac"},       {"audio/x-flac", "flac"},
    {"audio/aac", "aac"},        {"audio/mp4", "m4a"},         {"audio/x-m4a", "m4a"},       {"audio/ogg", "ogg"},
    {"audio/aiff", "aiff"},      {"audio/x-aiff", "aiff"},     {"video/mp4", "mp4"},         {"video/quicktime", "mov"},
    {"video/webm", "webm"},      {"image/png", "png"},         {"image/jpeg", "jpeg"},       {"image/gif", "gif"},
    {"image/webp", "webp"},      {"image/svg+xml", "svg"},     {"application/pdf", "pdf"},   {"application/zip", "zip"},
    {"application/json", "json"}, {"text/plain", "txt"},       {"text/csv", "csv"},          {"text/html", "html"},
    {"application/gzip", "gz"},  {"application/x-tar", "tar"},
};

}  // namespace

// "WAV" stops at the first wav row and gives audio/wav; the aliases below it are reached only by
// MIME type.
std::optional<FileType> fileTypeForExtension(const std::string& extension) {
    const std::string lower = asciiLowercase(extension);
    for (const auto& known : kKnown)
        if (lower == known.extension)
            return FileType{known.mimeType, known.extension};
    return std::nullopt;
}

// An alias comes back as asked: "audio/x-wav" keeps that type and gets "wav".
std::optional<FileType> fileTypeForMimeType(const std::string& mimeType) {
    const std::string lower = asciiLowercase(mimeType);
    for (const auto& known : kKnown)
        if (lower == known.mimeType)
            return FileType{known.mimeType, known.extension};
    return std::nullopt;
}

}  // namespace lirano
