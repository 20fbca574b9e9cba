/*
 * Stands in for the engine's side of a download: the test calls decide, progress and finish or
 * failWith, and these pass the event to the delegate or the progress observers. Observers are held
 * weakly, so one stops counting when its handle is dropped or invalidated.
 */
#include "FakeDownloads.h"

namespace lirano::testing {

struct FakeWebDownload::Observation final : ProgressObservation {
    explicit Observation(std::function<void(std::int64_t)> change) : onChange(std::move(change)) {}
    void invalidate() override { live = false; }
    std::function<void(std::int64_t)> onChange;
    std::atomic<bool> live{true};
};

std::atomic<DownloadIdentity> FakeWebDownload::next_{1};

FakeWebDownload::FakeWebDownload(std::optional<Url> original) : identity_(next_++), original_(std::move(original)) {}

std::shared_ptr<ProgressObservation> FakeWebDownload::observeProgress(std::function<void(std::int64_t)> onChange) {
    auto observation = std::make_shared<Observation>(std::move(onChange));
    std::lock_guard lock(mutex_);
    observations_.push_back(observation);
    return observation;
}

void FakeWebDownload::decide(DownloadResponse response, const std::string& suggestedFilename) {
    // Counted before the delegate is asked, so the count rises even if no answer ever comes.
    ++decisions;
    auto self = shared_from_this();
    // Assigning fills the outer optional even when chosen is empty, which keeps a refusal distinct
    // from no answer yet. Holding self keeps the download alive until the answer is released.
    auto answer = [self](std::optional<SaveDestination> chosen) { self->destination = std::move(chosen); };
    if (delegate_)
        delegate_->decideDestination(self, response, suggestedFilename, answer);
    else
        answer(std::nullopt);
}

void FakeWebDownload::progress(std::int64_t completed) {
    completed_ = completed;
    std::vector<std::shared_ptr<Observation>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : observations_)
            if (auto observation = weak.lock(); observation && observation->live)
                live.push_back(observation);
    }
    // Runs outside the lock so that a callback may call observeProgress or liveObservations, which
    // take the same mutex.
    for (const auto& observation : live)
        observation->onChange(completed);
}

void FakeWebDownload::finish() {
    // Set first, so the delegate already sees hasEnded() as true in its callback.
    ended_ = true;
    if (delegate_)
        delegate_->downloadDidFinish(shared_from_this());
}

void FakeWebDownload::failWith(Error error) {
    ended_ = true;
    if (delegate_)
        delegate_->downloadDidFail(shared_from_this(), error);
}

std::size_t FakeWebDownload::liveObservations() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& weak : observations_)
        if (auto observation = weak.lock(); observation && observation->live)
            ++count;
    return count;
}

}  // namespace lirano::testing
