/*
 * Records audio to a WAV file through a GStreamer pipeline. The factory checks the settings,
 * builds and links the elements and returns a recorder that has not started. The recorder drives
 * the pipeline from its caller's queue, while GStreamer's threads run the pad probe and the bus
 * handler; the two sides meet in one shared block of state with a mutex and a condition variable.
 * Starting opens a gate for samples and waits for the first buffer; stopping or reaching the limit
 * closes the gate and sends EOS. A recorder can be started once.
 */
#include "GStreamerRecorder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include <gst/gst.h>

namespace lirano {
namespace {

constexpr const char* kDomain = "GStreamer";
constexpr double kSilence = -160;  // the recorder's floor, as on other platforms

// GStreamer is initialised once per process; a failure is remembered.
std::optional<std::string> initialiseGStreamer() {
    // An empty optional means success, so callers treat a value as the error text. Concurrent
    // first callers block in call_once until the attempt has finished.
    static std::once_flag once;
    static std::optional<std::string> failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = error ? error->message : "gst_init failed";
            if (error)
                g_error_free(error);
        }
    });
    return failure;
}

// Digital silence measures minus infinity decibels, which becomes the floor here, as do NaN and
// plus infinity. There is no upper clamp: -200 gives -160, while -12.5 and +1.5 pass unchanged.
double clampDecibels(double value) {
    if (!std::isfinite(value) || value < kSilence)
        return kSilence;
    return value;
}

// The first value of a per-channel list in a `level` message (GValueArray in
// 1.22, GstValueArray in later releases).
std::optional<double> firstChannel(const GstStructure* structure, const char* field) {
    const GValue* list = gst_structure_get_value(structure, field);
    if (!list)
        return std::nullopt;
    const GValue* first = nullptr;
    if (GST_VALUE_HOLDS_ARRAY(list)) {
        if (gst_value_array_get_size(list) > 0)
            first = gst_value_array_get_value(list, 0);
    } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (G_VALUE_HOLDS(list, g_value_array_get_type())) {
            auto* array = static_cast<GValueArray*>(g_value_get_boxed(list));
            if (array && array->n_values > 0)
                first = g_value_array_get_nth(array, 0);
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Covers an empty list, a value of neither list type and an entry that is not a double; the
    // caller then keeps its previous reading.
    if (!first || !G_VALUE_HOLDS_DOUBLE(first))
        return std::nullopt;
    return g_value_get_double(first);
}

// Gives the format name the capsfilter will demand, or nothing if the settings cannot be met. The
// frame size computed in create relies on each format taking exactly bit depth / 8 bytes per
// sample: S24LE is the packed three-byte form.
std::optional<std::string> rawFormat(const AudioRecorderSettings& settings) {
    if (settings.formatID != AudioRecorderSettings::kLinearPCM || settings.linearPCMIsBigEndian)
        return std::nullopt;  // wavenc writes little-endian linear PCM only
    if (settings.linearPCMIsFloat) {
        if (settings.linearPCMBitDepth == 32) return "F32LE";
        if (settings.linearPCMBitDepth == 64) return "F64LE";
        return std::nullopt;
    }
    switch (settings.linearPCMBitDepth) {
    case 8: return "U8";
    case 16: return "S16LE";
    case 24: return "S24LE";
    case 32: return "S32LE";
    default: return std::nullopt;
    }
}

// What the streaming threads, the bus and the capture queue share. Held by
// the recorder and by every callback registered with GStreamer, so a late
// callback never sees freed memory.
struct Shared {
    // Guards the fields that change once the callbacks are installed. pipeline, level, rate and
    // bytesPerFrame are set before that and then only read, so some readers take no lock.
    std::mutex mutex;
    std::condition_variable changed;
    GstElement* pipeline = nullptr;  // not owned here
    GstElement* level = nullptr;
    int rate = 48000;
    std::int64_t bytesPerFrame = 4;
    // A frame is one sample for every channel, so 2.5 s at 48000 Hz is 120000 frames whatever the
    // channel count.
    std::int64_t maxFrames = 0;
    std::int64_t frames = 0;
    // The gate: the probe lets samples through only while this is true.
    bool recording = false;
    // Tells the bus handler that the recorder takes the pipeline down itself.
    bool stopRequested = false;
    bool firstBuffer = false;
    bool ended = false;  // EOS reached the bus
    bool failed = false;
    std::string failure;
    double lastRms = kSilence, lastPeak = kSilence, peakSinceUpdate = kSilence;
    bool haveLevel = false, levelSinceUpdate = false;
};
using SharedRef = std::shared_ptr<Shared>;

// Each callback owns a heap-allocated shared_ptr of its own; GStreamer calls this when the
// callback is removed, dropping that one reference.
void releaseShared(gpointer data) { delete static_cast<SharedRef*>(data); }

// Runs on a GStreamer pool thread: the end of the stream, requested from a streaming thread.
void sendEndOfStream(GstElement* pipeline, gpointer) { gst_element_send_event(pipeline, gst_event_new_eos()); }
// Runs on a GStreamer pool thread: frees the device once the stream ended by itself.
void shutDown(GstElement* pipeline, gpointer) { gst_element_set_state(pipeline, GST_STATE_NULL); }

// Runs on the capsfilter's streaming thread for every buffer of samples.
GstPadProbeReturn countSamples(GstPad*, GstPadProbeInfo* info, gpointer data) {
    Shared& s = **static_cast<SharedRef*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer)
        return GST_PAD_PROBE_OK;
    std::unique_lock lock(s.mutex);
    // Noted before the gate is checked, because recordForDuration waits for it as proof that the
    // source delivers.
    if (!s.firstBuffer) {
        s.firstBuffer = true;
        s.changed.notify_all();
    }
    // The probe is registered for buffers only, so the EOS event still passes to wavenc after the
    // gate has closed.
    if (!s.recording)
        return GST_PAD_PROBE_DROP;  // after stop or past the limit nothing more is written
    const std::int64_t frames = static_cast<std::int64_t>(gst_buffer_get_size(buffer)) / s.bytesPerFrame;
    const std::int64_t room = s.maxFrames - s.frames;
    // A buffer that fills the room exactly takes the path below, so the end is requested with the
    // last wanted sample and not one buffer later.
    if (frames < room) {
        s.frames += frames;
        return GST_PAD_PROBE_OK;
    }
    // The limit: keep exactly what fits, then end the stream from another thread.
    s.frames += room;
    // Closed under the same lock as the count, so the limit is handled once and later buffers are
    // dropped above.
    s.recording = false;
    s.changed.notify_all();
    GstElement* pipeline = s.pipeline;
    lock.unlock();
    gst_element_call_async(pipeline, sendEndOfStream, nullptr, nullptr);
    if (room <= 0)
        return GST_PAD_PROBE_DROP;
    if (room < frames) {
        // With 500 frames of room, a 1024-frame buffer of 4-byte frames shrinks from 4096 to 2000
        // bytes. Making it writable may replace it with a copy and consumes the old reference, so
        // the probe info must be pointed at the result.
        buffer = gst_buffer_make_writable(buffer);
        gst_buffer_resize(buffer, 0, static_cast<gssize>(room * s.bytesPerFrame));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }
    return GST_PAD_PROBE_OK;
}

// Runs on whichever thread posts the message (streaming threads mostly).
// Every message is dropped here, so none waits on the bus for a main loop.
GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
    Shared& s = **static_cast<SharedRef*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure* structure = gst_message_get_structure(message);
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(s.level) || !structure || !gst_structure_has_name(structure, "level"))
            break;
        const auto rms = firstChannel(structure, "rms");
        const auto peak = firstChannel(structure, "peak");
        std::lock_guard lock(s.mutex);
        if (rms)
            s.lastRms = clampDecibels(*rms);
        if (peak) {
            s.lastPeak = clampDecibels(*peak);
            // The first message after updateMeters replaces the old maximum and later ones can
            // only raise it. Peaks of -20, -6 and -12 leave -6 here and -12 in lastPeak.
            s.peakSinceUpdate = s.levelSinceUpdate ? std::max(s.peakSinceUpdate, s.lastPeak) : s.lastPeak;
        }
        s.haveLevel = s.levelSinceUpdate = true;
        break;
    }
    case GST_MESSAGE_EOS: {
        bool requested;
        {
            std::lock_guard lock(s.mutex);
            s.ended = true;
            s.recording = false;
            // Read under the lock in which stop sets it: either stop has announced itself and does
            // the teardown, or the stream ended by itself and a pool thread is asked to do it.
            requested = s.stopRequested;
            s.changed.notify_all();
        }
        // Going to NULL waits for the streaming threads to finish, and this may be one of them, so
        // the change cannot be made here directly.
        if (!requested)
            gst_element_call_async(s.pipeline, shutDown, nullptr, nullptr);
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        bool requested;
        {
            std::lock_guard lock(s.mutex);
            // Wakes a waiting start or stop at once, so a broken stream does not cost the full
            // timeout.
            s.failed = true;
            s.recording = false;
            if (s.failure.empty())
                s.failure = error ? error->message : "stream error";
            requested = s.stopRequested;
            s.changed.notify_all();
        }
        if (error)
            g_error_free(error);
        if (!requested)
            gst_element_call_async(s.pipeline, shutDown, nullptr, nullptr);
        break;
    }
    default:
        break;
    }
    // A handler that drops a message owns it: one kept would keep its source,
    // and through it the pipeline and its bus (a socket pair), alive.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Every method runs on the voice capture queue; only `Shared` is touched elsewhere.
class GStreamerRecorder final : public AudioRecorder {
public:
    // Takes over the references to the pipeline and the pad. The level element is borrowed: it
    // belongs to the pipeline and lives as long as that does.
    GStreamerRecorder(GstElement* pipeline, GstElement* level, GstPad* probed, SharedRef shared, GStreamerRecorderOptions options)
        : pipeline_(pipeline), level_(level), probed_(probed), shared_(std::move(shared)), options_(std::move(options)) {}

    ~GStreamerRecorder() override {
        // The order matters: stop completes the file, NULL halts the streaming threads, and then
        // the probe and the handler go, each releasing its hold on the shared state. The pipeline
        // is released last because the calls before it still use it.
        stop();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (probeId_)
            gst_pad_remove_probe(probed_, probeId_);
        gst_object_unref(probed_);
        GstBus* bus = gst_element_get_bus(pipeline_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline_);
    }

    void installCallbacks() {
        GstBus* bus = gst_element_get_bus(pipeline_);
        // Both callbacks must be in place before the pipeline starts, or the first buffers and
        // errors would go unseen.
        gst_bus_set_sync_handler(bus, onMessage, new SharedRef(shared_), releaseShared);
        gst_object_unref(bus);
        probeId_ = gst_pad_add_probe(probed_, GST_PAD_PROBE_TYPE_BUFFER, countSamples, new SharedRef(shared_), releaseShared);
    }

    void setMeteringEnabled(bool enabled) override {
        metering_ = enabled;
        g_object_set(level_, "post-messages", enabled ? TRUE : FALSE, nullptr);
    }

    bool recordForDuration(double seconds) override {
        if (started_)
            return false;
        // Set before any check, so a failed attempt uses up this recorder too.
        started_ = true;
        if (options_.source == GStreamerRecorderOptions::Source::DefaultInput) {
            const bool present = options_.inputDevicePresent ? options_.inputDevicePresent()
                                                              : GStreamerRecorderFactory::defaultInputDevicePresent();
            if (!present) {
                abandon();
                return false;
            }
        }
        // Rounds to the nearest frame: 0.5 s at 44100 Hz is 22050, while 0.00001 s at 48000 Hz is
        // 0.48, becomes 0 and fails below. NaN, infinity, zero, negative values and a full day or
        // more also give 0; they are sorted out before llround, which has no defined result for
        // values out of range.
        const std::int64_t maxFrames = std::isfinite(seconds) && seconds > 0 && seconds < 86400
                                           ? std::llround(seconds * shared_->rate)
                                           : 0;
        if (maxFrames <= 0) {
            abandon();
            return false;
        }
        {
            // The gate opens before PLAYING, otherwise the probe would drop the first buffers and
            // the start of the recording would be lost.
            std::lock_guard lock(shared_->mutex);
            shared_->maxFrames = maxFrames;
            shared_->recording = true;
        }
        // A state change may still be in progress when this returns, so only an outright failure
        // is judged here; the first buffer decides the rest.
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            abandon();
            return false;
        }
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, options_.startTimeout, [&] { return shared_->firstBuffer || shared_->failed; });
        // An error counts even if samples had arrived. The lock is released first because abandon
        // takes the same mutex.
        if (!shared_->firstBuffer || shared_->failed) {
            lock.unlock();
            abandon();
            return false;
        }
        // A recording so short that it has already reached its limit still counts as started.
        return true;
    }

    void stop() override {
        if (!started_ || stopped_)
            return;
        stopped_ = true;
        bool flowing;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopRequested = true;
            shared_->recording = false;
            // After EOS or an error no further EOS would arrive, and waiting for one would only
            // use up the timeout.
            flowing = !shared_->ended && !shared_->failed;
        }
        if (flowing) {
            // wavenc rewrites the header when the end of the stream reaches it.
            gst_element_send_event(pipeline_, gst_event_new_eos());
            std::unique_lock lock(shared_->mutex);
            // The wait is bounded: if the stream stalls, the pipeline is torn down below all the
            // same.
            shared_->changed.wait_for(lock, options_.stopTimeout, [&] { return shared_->ended || shared_->failed; });
        }
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }

    bool isRecording() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->recording;
    }

    double currentTime() const override {
        std::lock_guard lock(shared_->mutex);
        // Measured in samples let through, not by the clock: 24000 frames at 48000 Hz is 0.5 s. It
        // stands still once the gate is closed.
        return static_cast<double>(shared_->frames) / shared_->rate;
    }

    void updateMeters() override {
        std::lock_guard lock(shared_->mutex);
        if (!metering_ || !shared_->haveLevel) {
            average_ = peak_ = kSilence;
            return;
        }
        average_ = shared_->lastRms;
        // With no message since the last call, the latest single peak is repeated, not the old
        // maximum.
        peak_ = shared_->levelSinceUpdate ? shared_->peakSinceUpdate : shared_->lastPeak;
        shared_->levelSinceUpdate = false;
    }

    // Only the first channel is metered, and both getters return what the last updateMeters call
    // stored.
    double averagePower(int channel) const override { return channel == 0 ? average_ : kSilence; }
    double peakPower(int channel) const override { return channel == 0 ? peak_ : kSilence; }

private:
    // A start that did not come up: nothing is recording, the device is released.
    void abandon() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->recording = false;
            shared_->stopRequested = true;
        }
        // Makes a later stop return at once, without sending EOS to a pipeline that is already
        // down.
        stopped_ = true;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    }

    GstElement* pipeline_;
    GstElement* level_;
    GstPad* probed_;
    SharedRef shared_;
    GStreamerRecorderOptions options_;
    gulong probeId_ = 0;
    bool metering_ = false;
    bool started_ = false;
    bool stopped_ = false;
    double average_ = kSilence, peak_ = kSilence;
};

}  // namespace

GStreamerRecorderOptions GStreamerRecorderOptions::fromEnvironment() {
    GStreamerRecorderOptions options;
    // Only a fixed choice is read from the environment, never a pipeline description.
    const char* source = std::getenv("LIRANO_AUDIO_SOURCE");
    if (source && std::string_view(source) == "test-tone")
        options.source = Source::TestTone;
    return options;
}

GStreamerRecorderFactory::GStreamerRecorderFactory(GStreamerRecorderOptions options) : options_(std::move(options)) {}

bool GStreamerRecorderFactory::defaultInputDevicePresent() {
    if (initialiseGStreamer())
        return false;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    // The monitor need not be started for a single look. The list and a reference to each device
    // belong to the caller, hence the full free.
    GList* devices = gst_device_monitor_get_devices(monitor);
    const bool present = devices != nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return present;
}

Result<std::shared_ptr<AudioRecorder>> GStreamerRecorderFactory::create(const std::filesystem::path& file,
                                                                         const AudioRecorderSettings& settings) {
    // Has to come first, since the element factories need an initialised library.
    if (auto failure = initialiseGStreamer())
        return fail(kDomain, 1, "GStreamer is not available: " + *failure);
    const auto format = rawFormat(settings);
    if (!format || settings.sampleRate < 8000 || settings.sampleRate > 384000 || settings.numberOfChannels < 1 ||
        settings.numberOfChannels > 8)
        return fail(kDomain, 2, "unsupported recording settings");

    const bool tone = options_.source == GStreamerRecorderOptions::Source::TestTone;
    const char* names[] = {tone ? "audiotestsrc" : "autoaudiosrc", "audioconvert", "audioresample", "capsfilter",
                           "level", "wavenc", "filesink"};
    GstElement* elements[7] = {};
    for (int i = 0; i < 7; ++i) {
        elements[i] = gst_element_factory_make(names[i], nullptr);
        if (!elements[i]) {
            // No bin owns the elements yet, so those already made are released singly; the array
            // began as nulls, which are skipped.
            for (auto* made : elements)
                if (made)
                    gst_object_unref(made);
            return fail(kDomain, 3, std::string("the GStreamer element ") + names[i] + " is not installed");
        }
    }
    auto [source, convert, resample, capsfilter, level, wavenc, filesink] = elements;
    if (tone)
        g_object_set(source, "wave", 0 /* sine */, "volume", options_.testToneVolume, "freq", options_.testToneFrequency,
                     "is-live", options_.testToneLive ? TRUE : FALSE, nullptr);
    // audioconvert and audioresample adapt what the source delivers to this exact format, on which
    // the probe's byte arithmetic depends.
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format->c_str(), "rate", G_TYPE_INT,
                                        settings.sampleRate, "channels", G_TYPE_INT, settings.numberOfChannels, "layout",
                                        G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(capsfilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Readings come every 100 ms, but none are posted until setMeteringEnabled switches them on.
    g_object_set(level, "interval", static_cast<guint64>(100 * GST_MSECOND), "post-messages", FALSE, nullptr);
    g_object_set(filesink, "location", file.c_str(), nullptr);

    GstElement* pipeline = gst_pipeline_new("voice-capture");
    // From here the bin owns the elements, so after a failed link releasing the pipeline is
    // enough.
    gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, capsfilter, level, wavenc, filesink, nullptr);
    if (!gst_element_link_many(source, convert, resample, capsfilter, level, wavenc, filesink, nullptr)) {
        gst_object_unref(pipeline);
        return fail(kDomain, 4, "the recording pipeline could not be linked");
    }

    auto shared = std::make_shared<Shared>();
    shared->pipeline = pipeline;
    shared->level = level;
    shared->rate = settings.sampleRate;
    const int sampleBytes = settings.linearPCMBitDepth / 8;
    // For example, 24-bit stereo gives 3 * 2 = 6 bytes per frame.
    shared->bytesPerFrame = static_cast<std::int64_t>(sampleBytes) * settings.numberOfChannels;
    GstPad* probed = gst_element_get_static_pad(capsfilter, "src");
    auto recorder = std::make_shared<GStreamerRecorder>(pipeline, level, probed, shared, options_);
    recorder->installCallbacks();
    return std::shared_ptr<AudioRecorder>(recorder);
}

}  // namespace lirano
