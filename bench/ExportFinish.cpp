// The step after the save panel of a 200 MiB export: from the verified
// staging file to the user's file, flushed to disk. Only that step is timed;
// the 800 chunks before it are written untimed, as the channel writes them.
//   Baseline: the staging file written without a write-back hint, then
//     copied into the hidden sibling, flushed and renamed (the earlier way).
//   Linked: the channel's own chunk writes (the staging file flushed
//     behind them), then the sibling as a hard link, flushed and renamed.
//   CopiedAcross: the same with the staging folder on another file system
//     (/dev/shm), where the sibling is a copy.
// Each iteration runs all three in turn; compare them, not absolute figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/Base64.h"
#include "support/Files.h"
#include "support/Sha256.h"
#include "support/UserFiles.h"
#include "support/Uuid.h"
#include "web/ExportTransfer.h"

namespace {

using namespace lirano;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 262144;
constexpr std::size_t kChunks = 800;
constexpr std::int64_t kTotal = static_cast<std::int64_t>(kChunk * kChunks);

std::string chunkBytes() {
    std::string bytes(kChunk, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

struct Fixture {
    std::string bytes = chunkBytes();
    std::string text = base64Encode(bytes);
    std::string digest;
    Fixture() {
        Sha256 whole;
        for (std::size_t i = 0; i < kChunks; ++i)
            whole.update(bytes);
        digest = whole.hexDigest();
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// The earlier chunk write: decode, open, write at the accepted length, close; no hint.
bool stageWithoutHint(const fs::path& file) {
    const int create = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (create < 0)
        return false;
    ::close(create);
    Sha256 hash;
    std::string decoded;
    for (std::size_t i = 0; i < kChunks; ++i) {
        if (!base64DecodeInto(fixture().text, decoded))
            return false;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::pwrite(fd, decoded.data(), decoded.size(), static_cast<off_t>(i * kChunk)) ==
                                       static_cast<ssize_t>(decoded.size());
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            return false;
        hash.update(decoded);
    }
    return hash.hexDigest() == fixture().digest;
}

// The earlier finish: a full copy into the hidden sibling, flushed, renamed.
bool finishByCopy(const fs::path& staging, const fs::path& destination) {
    const fs::path sibling = destination.parent_path() / (".lirano-export-" + randomUuid());
    const int in = ::open(staging.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::int64_t left = kTotal;
    while (ok && left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        ok = n > 0;
        left -= n;
    }
    ok = ok && ::fsync(out) == 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    ok = ok && ::renameat2(AT_FDCWD, sibling.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0;
    ::unlink(sibling.c_str());
    return ok;
}

// The channel's own "start" and chunks; the verified record for the finish.
std::optional<ExportTransfer> stageThroughTheChannel(ExportTable& exports, const fs::path& temporary) {
    auto started = handleExportMessage(
        exports, Json{{"op", "start"}, {"name", "Album.wav"}, {"bytes", kTotal}, {"sha256", fixture().digest}}, temporary);
    if (!started)
        return std::nullopt;
    const std::string id = std::get<Json>(*started).at("id").get<std::string>();
    Json chunk{{"op", "chunk"}, {"id", id}, {"offset", 0}, {"data", fixture().text}};
    for (std::size_t i = 0; i < kChunks; ++i) {
        chunk["offset"] = static_cast<std::int64_t>(i * kChunk);
        if (!handleExportMessage(exports, chunk, temporary))
            return std::nullopt;
    }
    auto finished = handleExportMessage(exports, Json{{"op", "finish"}, {"id", id}}, temporary);
    if (!finished || !std::holds_alternative<ExportReadyToSave>(*finished))
        return std::nullopt;
    return std::get<ExportReadyToSave>(*finished).transfer;
}

fs::path destinationFolder() {
    static const fs::path folder = *createPrivateWorkFolder(temporaryDirectory(), "bench-destination");
    return folder;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One baseline finish, in seconds (nothing on failure).
std::optional<double> baselineFinish(const fs::path& destination) {
    const auto folder = createPrivateWorkFolder(temporaryDirectory(), "bench-export");
    if (!folder)
        return std::nullopt;
    const fs::path staging = *folder / "export.data";
    std::optional<double> took;
    if (stageWithoutHint(staging)) {
        const auto start = std::chrono::steady_clock::now();
        if (finishByCopy(staging, destination))
            took = seconds(start);
    }
    removeQuietly(*folder);
    ::unlink(destination.c_str());
    return took;
}

// One finish through the channel's code, in seconds, and whether it linked.
std::optional<std::pair<double, bool>> channelFinish(const fs::path& stagingParent, const fs::path& destination) {
    ExportTable exports;
    const auto transfer = stageThroughTheChannel(exports, stagingParent);
    std::optional<std::pair<double, bool>> took;
    if (transfer) {
        const auto start = std::chrono::steady_clock::now();
        if (saveExportToDestination(*transfer, {destination, ReplaceExisting::No})) {
            const double elapsed = seconds(start);
            struct stat made {}, staged {};
            ::stat(destination.c_str(), &made);
            ::stat(transfer->file.c_str(), &staged);
            took = std::pair{elapsed, made.st_ino == staged.st_ino};
        }
    }
    for (const auto& [id, record] : ExportTable(exports))
        discardExportTransfer(exports, id);
    ::unlink(destination.c_str());
    return took;
}

bool otherFileSystemAtDevShm() {
    struct stat shm {}, here {};
    return ::stat("/dev/shm", &shm) == 0 && ::stat(destinationFolder().c_str(), &here) == 0 && shm.st_dev != here.st_dev;
}

// The three in turn in every iteration, so a busy disk slows all of them
// alike; the iteration's time is the linked finish, the others are counters.
void ExportFinishSideBySide(benchmark::State& state) {
    const fs::path destination = destinationFolder() / "Album.wav";
    const bool across = otherFileSystemAtDevShm();
    double baseline = 0, linked = 0, copied = 0;
    bool alwaysLinked = true;
    for (auto _ : state) {
        const auto before = baselineFinish(destination);
        const auto now = channelFinish(temporaryDirectory(), destination);
        const auto other = across ? channelFinish("/dev/shm", destination) : std::optional<std::pair<double, bool>>(std::pair{0.0, false});
        if (!before || !now || !other) {
            state.SkipWithError("a finish failed");
            break;
        }
        state.SetIterationTime(now->first);
        baseline += *before;
        linked += now->first;
        copied += other->first;
        alwaysLinked = alwaysLinked && now->second && !other->second;
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["baseline_copy_ms"] = 1000 * baseline / n;
    state.counters["linked_ms"] = 1000 * linked / n;
    if (across)
        state.counters["copied_across_ms"] = 1000 * copied / n;
    state.counters["linked_vs_baseline"] = baseline > 0 ? linked / baseline : 0;
    state.counters["link_used_on_one_fs"] = alwaysLinked ? 1 : 0;
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(ExportFinishSideBySide)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeQuietly(destinationFolder());
    return 0;
}
