// The native side of an export save: a 200 MiB work in 800 chunks of 256 KiB,
// each written to the staging file and hashed on the transfer's worker, then
// the digest check at "finish"; once with base64 texts decoded here, once
// with the bytes the window hands over, and once more with the save into
// place after "finish" (the whole of what the window's export does natively).
// Beside them, the same bytes through SHA-256 alone and through the decoder
// alone, for the ratio on this machine. The counter rss_growth_MiB shows
// that no more than a few chunks are held; hash_share is the time SHA-256
// alone takes for the same bytes, measured in the same run, divided by the
// whole save's time (above 1 once the hash runs beside the writes).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>

#include "support/Base64.h"
#include "support/Files.h"
#include "support/Sha256.h"
#include "web/ExportTransfer.h"

namespace {

using namespace lirano;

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

long maxRssKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

enum class ChunkForm { Text, Bytes };
enum class Ending { Finish, SavedInPlace };

void exportSave(benchmark::State& state, ChunkForm form, Ending ending) {
    const std::string bytes = chunkBytes();
    Sha256 whole;
    for (std::size_t i = 0; i < kChunks; ++i)
        whole.update(bytes);
    const std::string digest = whole.hexDigest();
    const Json data = form == ChunkForm::Text ? Json(base64Encode(bytes))
                                              : Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
    Json chunk{{"op", "chunk"}, {"id", ""}, {"offset", 0}, {"data", data}};
    const auto folder = *createPrivateWorkFolder(temporaryDirectory(), "bench-export");
    const long rssBefore = maxRssKiB();
    double hashSeconds = 0;
    double saveSeconds = 0;

    for (auto _ : state) {
        state.PauseTiming();
        const auto hashStart = std::chrono::steady_clock::now();
        Sha256 alone;
        for (std::size_t i = 0; i < kChunks; ++i)
            alone.update(bytes);
        benchmark::DoNotOptimize(alone.hexDigest());
        hashSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - hashStart).count();
        state.ResumeTiming();
        const auto saveStart = std::chrono::steady_clock::now();
        ExportTable exports;
        auto started = handleExportMessage(exports,
                                           Json{{"op", "start"}, {"name", "Album.wav"}, {"bytes", kTotal}, {"sha256", digest}},
                                           folder);
        if (!started) {
            state.SkipWithError("start refused");
            break;
        }
        const std::string id = std::get<Json>(*started).at("id").get<std::string>();
        chunk["id"] = id;
        for (std::size_t i = 0; i < kChunks; ++i) {
            chunk["offset"] = static_cast<std::int64_t>(i * kChunk);
            auto accepted = handleExportMessage(exports, chunk, folder);
            if (!accepted) {
                state.SkipWithError(accepted.error().description.c_str());
                break;
            }
        }
        auto finished = handleExportMessage(exports, Json{{"op", "finish"}, {"id", id}}, folder);
        if (!finished || !std::holds_alternative<ExportReadyToSave>(*finished)) {
            state.SkipWithError("finish refused");
            break;
        }
        if (ending == Ending::SavedInPlace) {
            const auto destination = folder / "saved.wav";
            if (!saveExportToDestination(std::get<ExportReadyToSave>(*finished).transfer, {destination, ReplaceExisting::No}))
                state.SkipWithError("the save into place failed");
            saveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count();
            state.PauseTiming();
            std::filesystem::remove(destination);
            state.ResumeTiming();
        } else {
            saveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - saveStart).count();
        }
        discardExportTransfer(exports, id);
    }
    removeQuietly(folder);
    state.SetBytesProcessed(state.iterations() * kTotal);
    if (saveSeconds > 0)
        state.counters["hash_share"] = hashSeconds / saveSeconds;
    state.counters["rss_growth_MiB"] = static_cast<double>(maxRssKiB() - rssBefore) / 1024.0;
}

void ExportSave800Chunks(benchmark::State& state) { exportSave(state, ChunkForm::Text, Ending::Finish); }
BENCHMARK(ExportSave800Chunks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void ExportSave800ByteChunks(benchmark::State& state) { exportSave(state, ChunkForm::Bytes, Ending::Finish); }
BENCHMARK(ExportSave800ByteChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void ExportSave800ByteChunksSavedInPlace(benchmark::State& state) { exportSave(state, ChunkForm::Bytes, Ending::SavedInPlace); }
BENCHMARK(ExportSave800ByteChunksSavedInPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void Sha256Only(benchmark::State& state) {
    const std::string bytes = chunkBytes();
    for (auto _ : state) {
        Sha256 hash;
        for (std::size_t i = 0; i < kChunks; ++i)
            hash.update(bytes);
        benchmark::DoNotOptimize(hash.hexDigest());
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(Sha256Only)->Unit(benchmark::kMillisecond)->UseRealTime();

void Base64DecodeOnly(benchmark::State& state) {
    const std::string text = base64Encode(chunkBytes());
    std::string out;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kChunks; ++i)
            benchmark::DoNotOptimize(base64DecodeInto(text, out));
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(Base64DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
