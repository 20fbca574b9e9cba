// The runtime's streaming SHA-256 against `openssl dgst -sha256` on the same
// 120 MB file, in the same run. Prints both throughputs and their ratio
// (the digest should reach at least 90% of openssl's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "platform/posix/PosixProcessLauncher.h"
#include "platform/Sleeper.h"
#include "runtime/NodeRuntime.h"
#include "support/Files.h"

namespace {

using namespace lirano;
using Clock = std::chrono::steady_clock;

constexpr std::size_t fileBytes = 120'000'000;

// Written once, on the first call, from a fixed seed, so both sides hash the same bytes in every
// run. The stream closes when the lambda returns, before the path reaches a reader.
const std::filesystem::path& sampleFile() {
    static const std::filesystem::path file = [] {
        auto folder = *createPrivateWorkFolder(temporaryDirectory(), "bench-digest");
        auto path = folder / "sample.bin";
        std::ofstream out(path, std::ios::binary);
        std::mt19937_64 generator(42);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::size_t written = 0; written < fileBytes; written += block.size() * 8) {
            for (auto& word : block)
                word = generator();
            // A block is 131,072 words, or 1,048,576 bytes; after 114 full blocks the last write
            // is cut to the remaining 462,336 bytes.
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(std::min(block.size() * 8, fileBytes - written)));
        }
        return path;
    }();
    return file;
}

// Each call uses a new runtime, built before the clock starts, so nothing an earlier instance
// holds can shorten the measurement.
double runtimeDigestSeconds() {
    NodeRuntime runtime(NodeRuntimeEnvironment{});
    const auto start = Clock::now();
    auto text = runtime.digest(sampleFile());
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!text)
        std::fprintf(stderr, "digest failed: %s\n", text.error().description.c_str());
    return seconds;
}

// The time includes starting the shell and the openssl process, not just the hashing.
double opensslSeconds() {
    const std::string command = "openssl dgst -sha256 '" + sampleFile().string() + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "openssl dgst failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RuntimeDigest(benchmark::State& state) {
    // Creates the file before the first measurement; otherwise writing 120 MB would fall inside
    // the timed call.
    sampleFile();
    for (auto _ : state)
        state.SetIterationTime(runtimeDigestSeconds());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}
BENCHMARK(BM_RuntimeDigest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OpensslDgst(benchmark::State& state) {
    sampleFile();
    for (auto _ : state)
        state.SetIterationTime(opensslSeconds());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}
BENCHMARK(BM_OpensslDgst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Sorts its own copy, so the caller's order stays. Nine values give index 4, the true middle; an
// even count gives the upper of the two middle ones. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Interleaved rounds, so both see the same machine state.
    std::vector<double> ours, theirs;
    for (int round = 0; round < 9; ++round) {
        ours.push_back(runtimeDigestSeconds());
        theirs.push_back(opensslSeconds());
    }
    // Bytes over median seconds, in millions: 0.25 s gives 480 MB/s. Against 0.2 s for openssl
    // (600 MB/s) the ratio would print as 80%.
    const double oursRate = fileBytes / median(ours) / 1e6;
    const double theirsRate = fileBytes / median(theirs) / 1e6;
    std::printf("digest of %zu bytes, medians of 9 interleaved rounds:\n", fileBytes);
    std::printf("  NodeRuntime::digest      %.0f MB/s (%.3f s)\n", oursRate, median(ours));
    std::printf("  openssl dgst -sha256     %.0f MB/s (%.3f s)\n", theirsRate, median(theirs));
    std::printf("  ratio                    %.0f%% of openssl (target >= 90%%)\n", 100.0 * oursRate / theirsRate);
    // Must come after the last round, since both sides read the file from this folder.
    removeQuietly(sampleFile().parent_path());
    benchmark::Shutdown();
    return 0;
}
