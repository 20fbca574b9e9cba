#pragma once
// The export save: the page hands an exported work over the save channel in
// base64 chunks (which may arrive already decoded, as JSON binary values);
// they are counted, written to a private staging file and hashed in order on
// the transfer's own worker thread, and only a transfer whose size and digest
// both match what the page declared reaches the save panel. This header
// holds the transfer record and the channel's rules, apart from the panel, so
// they can be driven directly (tests, the fuzz target and the benchmark do).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/Json.h"
#include "support/BackgroundSync.h"
#include "support/Result.h"
#include "support/Sha256Worker.h"
#include "support/UserFiles.h"

namespace lirano {

namespace exportlimits {
inline constexpr std::size_t openTransfers = 2;
inline constexpr std::size_t nameCharacters = 160;
inline constexpr std::int64_t totalBytes = 209715200;  // 200 MiB
inline constexpr std::size_t chunkText = 524288;
inline constexpr std::size_t chunkBytes = 262144;      // 256 KiB
// Accepted chunks that may wait for the hash at a time (2 MiB); one more
// waits for room, so a page sending faster than SHA-256 runs slows to it.
inline constexpr std::size_t chunksHashedBehind = 8;
}  // namespace exportlimits

class ExportTransfer {
public:
    std::filesystem::path file;  // "export.data" in the transfer's private staging folder
    std::string name;            // offered in the save panel
    std::int64_t bytes = 0;      // declared total size
    std::string digest;          // declared SHA-256, 64 lowercase hex characters
    std::int64_t received = 0;   // bytes accepted so far
    // Fed with every accepted chunk, in order, off the main thread; copies of
    // the record share it. Discarding the transfer stops it.
    std::shared_ptr<Sha256Worker> hash = std::make_shared<Sha256Worker>(exportlimits::chunksHashedBehind);
    // Flushes the staging file as chunks come in, so the save's own flush
    // after the panel has only the last few to wait for. Shared like `hash`.
    std::shared_ptr<BackgroundSync> sync;
    // Verified and waiting for the user's answer to the save panel: the page
    // is done with it, so its going does not end the transfer.
    bool atSavePanel = false;
};

using ExportTable = std::map<std::string, std::shared_ptr<ExportTransfer>>;

inline constexpr const char* kExportErrorDomain = "LocalExport";

// The page's replies. Refusals of every kind while a message is handled share
// one text; the others come after the save panel.
inline constexpr const char* kExportRefusedText = "导出数据不完整或格式无效，原作品保留。";
inline constexpr const char* kExportSaveFailedText = "保存未完成，请检查磁盘空间或换一个保存位置。原作品保留。";
inline constexpr const char* kApplicationClosedText = "应用已关闭。";
// The detail of the "lirano:export-interrupted" event: the page that sent a
// transfer went before it finished.
inline constexpr const char* kExportInterruptedText = "导出已中断，原作品保留。";

// The script that tells a page the transfers with these ids were discarded.
std::string exportInterruptedEventScript(const std::vector<std::string>& ids);

// A "finish" that passed its checks: the transfer id and a copy of the
// record, which the save panel works on while other messages go on.
struct ExportReadyToSave {
    std::string id;
    ExportTransfer transfer;
};

// What one save-channel message leads to: an immediate reply, or the panel.
using ExportOutcome = std::variant<Json, ExportReadyToSave>;

// Handles one "liranoSave" body (a dictionary with a text `op`). A chunk's
// `data` is a base64 text, or the bytes of a canonical one as a JSON binary
// value; both take the same checks and give the same answers. Errors are
// "LocalExport" values (codes 1-5) or file-system errors; every one of them
// leaves the table and each transfer's count and digest state as they were.
// A "finish" waits for the transfer's hash to catch up. Main thread.
Result<ExportOutcome> handleExportMessage(ExportTable& exports, const Json& body,
                                          const std::filesystem::path& temporaryDirectory);

// Removes the transfer, stops its hash (dropping what still waits) and its
// flusher and deletes its staging folder; an unknown id does nothing.
void discardExportTransfer(ExportTable& exports, const std::string& id);

// Puts the verified staging data at the place the user chose through a
// hidden sibling ".lirano-export-<UUID>" (see support/UserFiles.h): an
// existing file is replaced only when the user confirmed it, and only once
// the complete data is next to it. The sibling never outlives the call.
// The transfer's flusher is stopped first; a write-back error it saw fails
// the save before anything is placed.
Status saveExportToDestination(const ExportTransfer& transfer, const SaveDestination& destination);

}  // namespace lirano
