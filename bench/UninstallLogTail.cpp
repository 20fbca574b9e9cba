// One refresh of the uninstall screen reads the end of the removal log. The
// cost must not grow with the log: a 1 GB log (sparse, with a real last
// megabyte of status lines) against a 1 MB log of the same lines.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/Files.h"
#include "uninstall/UninstallProgress.h"

namespace {

using namespace lirano;

std::string statusLines(std::size_t bytes) {
    std::string text;
    long long removed = 0;
    while (text.size() < bytes) {
        removed += 4096;
        text += "LIRANO_DESKTOP {\"type\":\"uninstall_progress\",\"phase\":\"removing_models\",\"message\":\"正在清理模型文件…\","
                "\"removed_bytes\":" + std::to_string(removed) + ",\"removed_files\":" + std::to_string(removed / 4096) + "}\n";
    }
    return text;
}

// A log of `total` bytes whose last megabyte is status lines; the rest is a hole.
std::filesystem::path makeLog(const std::filesystem::path& folder, const char* name, off_t total) {
    const auto path = folder / name;
    std::string tail = statusLines(1 << 20);
    tail.erase(0, tail.size() - (1 << 20));  // exactly one megabyte, starting inside a line
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, total - static_cast<off_t>(tail.size())) != 0 ||
        ::pwrite(fd, tail.data(), tail.size(), total - static_cast<off_t>(tail.size())) != static_cast<ssize_t>(tail.size()))
        std::abort();
    ::close(fd);
    return path;
}

struct Logs {
    Logs() {
        folder = *createPrivateWorkFolder(temporaryDirectory(), "bench-uninstall-log");
        small = makeLog(folder, "small.log", 1 << 20);
        huge = makeLog(folder, "huge.log", off_t(1) << 30);
    }
    ~Logs() { removeQuietly(folder); }
    std::filesystem::path folder, small, huge;
};

Logs& logs() {
    static Logs instance;
    return instance;
}

void refresh(benchmark::State& state, const std::filesystem::path& log) {
    std::size_t read = 0;
    for (auto _ : state) {
        const auto tail = readLogTail(log);
        read = tail.size();
        auto latest = latestUninstallProgress(tail, Json::object());
        benchmark::DoNotOptimize(latest);
    }
    state.counters["bytes_read"] = static_cast<double>(read);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(read));
}

void BM_RefreshFrom1MBLog(benchmark::State& state) { refresh(state, logs().small); }
void BM_RefreshFrom1GBLog(benchmark::State& state) { refresh(state, logs().huge); }
void BM_TailOnly1MBLog(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(readLogTail(logs().small));
}
void BM_TailOnly1GBLog(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(readLogTail(logs().huge));
}

BENCHMARK(BM_RefreshFrom1MBLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshFrom1GBLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TailOnly1MBLog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TailOnly1GBLog)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
