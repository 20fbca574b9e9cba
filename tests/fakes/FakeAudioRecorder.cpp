/*
 * Plays a recorder that writes a float WAVE file, driven by test calls instead of by sound. One
 * mutex guards the recording: recordForDuration writes a header with zero sizes, produce appends
 * samples behind it, and a stop, by call or at the limit, leads to a second header with the real
 * sizes. scheduleFinish writes that header at once or leaves a countdown for elapse to run down.
 * The factory gives each recorder a copy of its behaviour and keeps the recorder so that tests can
 * reach it.
 */
#include "FakeAudioRecorder.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace lirano::testing {
namespace {

// Writes the lowest byte first on any host, as RIFF requires: 16 becomes the bytes 10 00 00 00 in
// hex.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

// A negative offset appends, any other overwrites in place. Opening without O_TRUNC is what lets
// the header be rewritten at 0 with the samples behind it kept.
void writeAt(const std::filesystem::path& path, std::int64_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (offset < 0)
        ::lseek(fd, 0, SEEK_END);
    else
        ::lseek(fd, offset, SEEK_SET);
    (void)::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

}  // namespace

FakeAudioRecorder::FakeAudioRecorder(std::filesystem::path file, AudioRecorderSettings settings, Behaviour behaviour)
    : file_(std::move(file)), settings_(settings), behaviour_(std::move(behaviour)) {}

void FakeAudioRecorder::setMeteringEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    metering_ = enabled;
}

// The header as written at start (sizes 0) and again once finished.
void FakeAudioRecorder::writeHeader(bool final) {
    const std::uint32_t dataBytes = final ? static_cast<std::uint32_t>(samples_ * 4) : 0;
    std::string header = "RIFF";
    const std::uint32_t listBytes = behaviour_.listChunk ? 8 + 5 + 1 : 0;
    // The RIFF size counts what follows this field: 4 for "WAVE", 24 for the fmt chunk, 14 for
    // LIST if present, 8 for the head of the data chunk, then the samples. Without LIST, 1000
    // samples give 4036.
    put32(header, final ? 4 + 24 + listBytes + 8 + dataBytes : 0);
    header += "WAVEfmt ";
    put32(header, 16);
    put16(header, 3);  // IEEE float
    put16(header, static_cast<std::uint16_t>(settings_.numberOfChannels));
    put32(header, static_cast<std::uint32_t>(settings_.sampleRate));
    put32(header, static_cast<std::uint32_t>(settings_.sampleRate * 4 * settings_.numberOfChannels));
    put16(header, static_cast<std::uint16_t>(4 * settings_.numberOfChannels));
    put16(header, 32);
    if (behaviour_.listChunk) {
        header += "LIST";
        // The chunk's own size leaves out the pad byte, while listBytes above includes it.
        put32(header, 5);
        header += std::string("INFOx", 5);
        header.push_back('\0');  // pad byte of the odd-sized chunk
    }
    header += "data";
    put32(header, dataBytes);
    // Both headers have the same length, 44 bytes or 58 with LIST, so the second one covers the
    // first exactly and touches no sample.
    writeAt(file_, 0, header);
}

bool FakeAudioRecorder::recordForDuration(double seconds) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // started_ is never reset, so a recorder records once; a second call returns false even
        // after a stop.
        if (behaviour_.failRecord || started_)
            return false;
        started_ = true;
        recording_ = true;
        maximum_ = seconds;
        writeHeader(false);
        hook = behaviour_.onRecord;
    }
    // Called with the mutex released, because a hook that calls stop() would otherwise lock it
    // twice and hang.
    if (hook)
        hook();
    return true;
}

// The caller must hold mutex_. Recording ends at once, but the header may come later; a further
// stop neither restarts a running countdown nor writes the header again.
void FakeAudioRecorder::scheduleFinish() {
    recording_ = false;
    if (finished_ || finishIn_)
        return;
    if (behaviour_.finishDelay <= 0) {
        writeHeader(true);
        finished_ = true;
    } else {
        finishIn_ = behaviour_.finishDelay;
    }
}

void FakeAudioRecorder::stop() {
    std::lock_guard lock(mutex_);
    ++stops_;
    if (started_)
        scheduleFinish();
}

bool FakeAudioRecorder::isRecording() const {
    std::lock_guard lock(mutex_);
    return recording_;
}

double FakeAudioRecorder::currentTime() const {
    std::lock_guard lock(mutex_);
    return recording_ ? static_cast<double>(samples_) / settings_.sampleRate : 0.0;
}

void FakeAudioRecorder::updateMeters() {
    std::lock_guard lock(mutex_);
    // Levels are latched here, so values from setLevels stay invisible to averagePower and
    // peakPower until the next call.
    meterAverage_ = metering_ ? behaviour_.averagePower : -160;
    meterPeak_ = metering_ ? behaviour_.peakPower : -160;
}

double FakeAudioRecorder::averagePower(int channel) const {
    std::lock_guard lock(mutex_);
    return channel == 0 ? meterAverage_ : -160;
}

double FakeAudioRecorder::peakPower(int channel) const {
    std::lock_guard lock(mutex_);
    return channel == 0 ? meterPeak_ : -160;
}

void FakeAudioRecorder::produce(double seconds) {
    std::lock_guard lock(mutex_);
    if (!recording_)
        return;
    // maximum_ has a value here, since recording_ only becomes true in recordForDuration. With a
    // 10 second maximum at 48000 Hz the limit is 480000; if 470000 samples exist, produce(1)
    // writes 10000, not 48000, and then finishes.
    const auto limit = static_cast<std::int64_t>(std::llround(*maximum_ * settings_.sampleRate));
    std::int64_t count = std::llround(seconds * settings_.sampleRate);
    count = std::min(count, limit - samples_);
    std::string bytes(static_cast<std::size_t>(count) * 4, '\0');
    for (std::int64_t i = 0; i < count; ++i) {
        // The ramp runs from -0.5 to 0.499 and repeats every 1000 samples. Counting from samples_
        // makes it continue smoothly across calls.
        const float sample = static_cast<float>(((samples_ + i) % 1000) / 1000.0 - 0.5);
        std::memcpy(bytes.data() + i * 4, &sample, 4);
    }
    writeAt(file_, -1, bytes);
    // Must precede scheduleFinish, which may write the final header from samples_ immediately.
    samples_ += count;
    if (samples_ >= limit)
        scheduleFinish();
}

void FakeAudioRecorder::elapse(double seconds) {
    std::lock_guard lock(mutex_);
    if (!finishIn_)
        return;
    *finishIn_ -= seconds;
    // The tolerance absorbs rounding left by repeated subtraction, such as 0.1 taken down in steps
    // of 0.01.
    if (*finishIn_ <= 1e-9) {
        finishIn_.reset();
        writeHeader(true);
        finished_ = true;
    }
}

void FakeAudioRecorder::setLevels(double average, double peak) {
    std::lock_guard lock(mutex_);
    behaviour_.averagePower = average;
    behaviour_.peakPower = peak;
}

bool FakeAudioRecorder::meteringEnabled() const { std::lock_guard lock(mutex_); return metering_; }
std::optional<double> FakeAudioRecorder::requestedDuration() const { std::lock_guard lock(mutex_); return maximum_; }
int FakeAudioRecorder::stops() const { std::lock_guard lock(mutex_); return stops_; }
bool FakeAudioRecorder::finished() const { std::lock_guard lock(mutex_); return finished_; }
std::int64_t FakeAudioRecorder::samplesWritten() const { std::lock_guard lock(mutex_); return samples_; }

Result<std::shared_ptr<AudioRecorder>> FakeAudioRecorderFactory::create(const std::filesystem::path& file,
                                                                        const AudioRecorderSettings& settings) {
    std::lock_guard lock(mutex_);
    // The error is used up by one call, so the create after it succeeds.
    if (createError) {
        auto error = *createError;
        createError.reset();
        return fail(error);
    }
    auto recorder = std::make_shared<FakeAudioRecorder>(file, settings, behaviour);
    created_.push_back(recorder);
    return std::shared_ptr<AudioRecorder>(recorder);
}

void FakeAudioRecorderFactory::elapse(double seconds) {
    // created() returns a copy, so the factory's mutex is not held while each recorder takes its
    // own.
    for (auto& recorder : created())
        recorder->elapse(seconds);
}

std::vector<std::shared_ptr<FakeAudioRecorder>> FakeAudioRecorderFactory::created() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::shared_ptr<FakeAudioRecorder> FakeAudioRecorderFactory::latest() const {
    std::lock_guard lock(mutex_);
    return created_.empty() ? nullptr : created_.back();
}

}  // namespace lirano::testing
