/*
 * Keeps a scripted status and the unanswered completions behind one mutex, so test and core may
 * use it from different threads. A request only joins the list; answer() settles the status and
 * then calls what was waiting.
 */
#include "FakeMicrophone.h"

namespace lirano::testing {

MicrophoneAuthorizationStatus FakeMicrophone::status() {
    std::lock_guard lock(mutex_);
    return status_;
}

void FakeMicrophone::requestAccess(std::function<void(bool granted)> completion) {
    std::lock_guard lock(mutex_);
    ++requests_;
    pending_.push_back(std::move(completion));
}

void FakeMicrophone::openSettings() {
    std::lock_guard lock(mutex_);
    ++settingsOpened_;
}

MicrophoneRefusalRemedy FakeMicrophone::refusalRemedy() const {
    std::lock_guard lock(mutex_);
    return remedy_;
}

void FakeMicrophone::setRefusalRemedy(MicrophoneRefusalRemedy remedy) {
    std::lock_guard lock(mutex_);
    remedy_ = remedy;
}

void FakeMicrophone::setStatus(MicrophoneAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

void FakeMicrophone::answer(bool granted) {
    // The list is swapped out and the lock released before a completion runs, because a completion
    // may call status() or requestAccess() and the mutex is not recursive. It then sees the new
    // status, and a request it makes waits for the next answer().
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(mutex_);
        status_ = granted ? MicrophoneAuthorizationStatus::Authorized : MicrophoneAuthorizationStatus::Denied;
        waiting.swap(pending_);
    }
    for (auto& completion : waiting)
        completion(granted);
}

int FakeMicrophone::requests() const { std::lock_guard lock(mutex_); return requests_; }
int FakeMicrophone::pending() const { std::lock_guard lock(mutex_); return static_cast<int>(pending_.size()); }
int FakeMicrophone::settingsOpened() const { std::lock_guard lock(mutex_); return settingsOpened_; }

}  // namespace lirano::testing
