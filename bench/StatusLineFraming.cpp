// Status-line framing must stay linear in the bytes read, however the pipe
// splits them: a 10 MB stream in 1-byte, 7-byte and 64 KiB reads, and one
// 4 MB line in 4 KiB reads against the same line in a single read.
#include <benchmark/benchmark.h>

#include <map>

#include "service/StatusLineFramer.h"

namespace {

using namespace lirano;

const std::string& stream() {
    static const std::string text = [] {
        std::string out;
        long long i = 0;
        while (out.size() < 10'000'000) {
            out += "LIRANO_DESKTOP {\"type\":\"progress\",\"message\":\"正在准备本机模型… " + std::to_string(++i) +
                   "\",\"phase\":1}\n";
            if (i % 7 == 0)
                out += "service diagnostics that are not status lines\n";
        }
        return out;
    }();
    return text;
}

// A status line of about `megabytes` MB.
const std::string& longLine(int megabytes) {
    static std::map<int, std::string> lines;
    auto& text = lines[megabytes];
    if (text.empty())
        text = "LIRANO_DESKTOP {\"type\":\"progress\",\"message\":\"" + std::string(std::size_t(megabytes) << 20, 'a') + "\"}\n";
    return text;
}

// Frames only (no JSON), in reads of `range(0)` bytes.
void FrameStream(benchmark::State& state) {
    const auto& text = stream();
    const auto read = static_cast<std::size_t>(state.range(0));
    std::size_t lines = 0;
    for (auto _ : state) {
        StatusLineFramer framer;
        for (std::size_t at = 0; at < text.size(); at += read)
            framer.append(std::string_view(text).substr(at, read), [&](std::string_view line) { lines += line.size() > 0; });
        framer.finish();
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(FrameStream)->Arg(1)->Arg(7)->Arg(65536)->Unit(benchmark::kMillisecond);

// Frames and decodes every line into a service message, as the worker's reader does.
void ReadMessages(benchmark::State& state) {
    const auto& text = stream();
    const auto read = static_cast<std::size_t>(state.range(0));
    std::size_t messages = 0;
    for (auto _ : state) {
        StatusLineReader reader;
        for (std::size_t at = 0; at < text.size(); at += read)
            reader.append(std::string_view(text).substr(at, read), [&](Json) { ++messages; });
        reader.finish();
    }
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadMessages)->Arg(1)->Arg(7)->Arg(65536)->Unit(benchmark::kMillisecond);

// One long line of range(0) MB, in reads of range(1) bytes (0: the whole
// line at once). One framer for all iterations, as a worker's reader keeps
// its buffer for the run; a fresh one also pays for first-touching memory.
void FrameLongLine(benchmark::State& state) {
    const auto& text = longLine(static_cast<int>(state.range(0)));
    const auto read = state.range(1) == 0 ? text.size() : static_cast<std::size_t>(state.range(1));
    std::size_t total = 0;
    StatusLineFramer framer;
    for (auto _ : state)
        for (std::size_t at = 0; at < text.size(); at += read)
            framer.append(std::string_view(text).substr(at, read), [&](std::string_view line) { total += line.size(); });
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(FrameLongLine)->Args({4, 0})->Args({4, 4096})->Args({1, 4096})->Unit(benchmark::kMicrosecond);

// The same with the message decoded, as the worker's reader does.
void ReadLongLine(benchmark::State& state) {
    const auto& text = longLine(static_cast<int>(state.range(0)));
    const auto read = state.range(1) == 0 ? text.size() : static_cast<std::size_t>(state.range(1));
    std::size_t messages = 0;
    StatusLineReader reader;
    for (auto _ : state)
        for (std::size_t at = 0; at < text.size(); at += read)
            reader.append(std::string_view(text).substr(at, read), [&](Json) { ++messages; });
    benchmark::DoNotOptimize(messages);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadLongLine)->Args({4, 0})->Args({4, 4096})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
