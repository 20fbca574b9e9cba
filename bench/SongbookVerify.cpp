// Verifying a fetched songbook export of 50 MB: length, status, address and
// SHA-256 against the declaration. It should run at hashing speed (one pass
// over the bytes); Sha256Of50MB beside it is that speed on this machine.
#include <benchmark/benchmark.h>

#include "share/SongbookShareRequest.h"
#include "support/Sha256.h"

namespace {

using namespace lirano;

constexpr std::size_t kBytes = 50'000'000;

// A fixed seed gives both benchmarks identical bytes, so their times compare directly. The top
// byte of the state is used because the low bits of such a generator repeat after short periods.
std::string audio() {
    std::string bytes(kBytes, '\0');
    std::uint32_t state = 88172645u;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

void VerifySongbookAudio50MB(benchmark::State& state) {
    const std::string bytes = audio();
    const Url page = *Url::parse("http://127.0.0.1:18431/songbook");
    // The declaration carries the real length and digest of these bytes, so verification has to go
    // through the whole hash rather than stop at an early mismatch.
    const auto request = acceptSongbookShareRequest(
        false, FrameInfo{true, SecurityOrigin{"http", "127.0.0.1", 18431}}, page,
        Json{{"op", "share"}, {"url", "/api/songbook/exports/0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d/audio"},
             {"name", "Song.mp3"}, {"bytes", kBytes}, {"sha256", Sha256::hexOf(bytes)}, {"notice", "n"}});
    if (!request) {
        state.SkipWithError("request refused");
        return;
    }
    HttpResponse response;
    response.status = 200;
    // Taken from the accepted request, so the address comparison passes.
    response.url = request->target.text();
    response.body = bytes;
    // Built once outside the loop, which keeps copying the 50 MB body out of the measured time.
    const Result<HttpResponse> answer(std::move(response));
    for (auto _ : state) {
        if (!verifiedSongbookAudio(answer, *request))
            state.SkipWithError("not verified");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}
BENCHMARK(VerifySongbookAudio50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sha256Of50MB(benchmark::State& state) {
    const std::string bytes = audio();
    for (auto _ : state)
        benchmark::DoNotOptimize(Sha256::hexOf(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}
BENCHMARK(Sha256Of50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
