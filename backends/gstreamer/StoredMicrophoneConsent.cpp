/*
 * Keeps the user's yes or no to microphone use, in memory for this run and in a small JSON file
 * for later ones. A request is answered from memory, then from the file, and otherwise through the
 * prompt; requests arriving meanwhile queue up and share its answer. One mutex guards the
 * remembered answer and the queue, and it is released before the prompt or a completion is called.
 */
#include "StoredMicrophoneConsent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "support/Files.h"
#include "support/Json.h"

namespace lirano {
namespace {

constexpr std::size_t kStoreLimit = 4096;

// The stored answer, only from a regular file (not a link) of sensible size
// with the expected schema; anything else counts as never asked.
std::optional<bool> readStore(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= static_cast<off_t>(kStoreLimit)) {
        // One byte more than the limit, so a file that grew after fstat reads as 4097 bytes and is
        // refused below instead of being cut short.
        char buffer[kStoreLimit + 1];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.assign(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.empty() || text.size() > kStoreLimit)
        return std::nullopt;
    auto object = parseJsonObject(text);
    if (!object || stringMember(*object, "schema") != StoredMicrophoneConsent::kSchema)
        return std::nullopt;
    return boolMember(*object, "granted");
}

}  // namespace

StoredMicrophoneConsent::StoredMicrophoneConsent(std::filesystem::path store, MicrophoneConsentPrompt prompt,
                                                 std::function<void()> openSystemSettings)
    : store_(std::move(store)), prompt_(std::move(prompt)), openSystemSettings_(std::move(openSystemSettings)) {}

std::filesystem::path StoredMicrophoneConsent::defaultLocation() {
    return std::filesystem::path(g_get_user_config_dir()) / LIRANO_BUNDLE_IDENTIFIER / "microphone-consent.json";
}

std::optional<bool> StoredMicrophoneConsent::decision() {
    std::lock_guard lock(mutex_);
    // Tests whether an answer exists, not what it is, so a remembered refusal returns here too. An
    // answer found in the file is not remembered, so the next call reads the file again.
    if (remembered_)
        return remembered_;
    return readStore(store_);
}

MicrophoneAuthorizationStatus StoredMicrophoneConsent::status() {
    const auto decided = decision();
    if (!decided)
        return MicrophoneAuthorizationStatus::NotDetermined;
    return *decided ? MicrophoneAuthorizationStatus::Authorized : MicrophoneAuthorizationStatus::Denied;
}

void StoredMicrophoneConsent::record(bool granted) {
    {
        std::lock_guard lock(mutex_);
        remembered_ = granted;
    }
    // Failing to store only means asking again in a later run.
    if (createPrivateDirectories(store_.parent_path()))
        (void)writeFileAtomically(store_, compactJson(Json{{"schema", kSchema}, {"granted", granted}}) + "\n");
}

void StoredMicrophoneConsent::requestAccess(std::function<void(bool granted)> completion) {
    if (const auto decided = decision()) {
        completion(*decided);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(completion));
        if (waiting_.size() > 1)
            return;  // one question at a time; every request gets its answer
    }
    // Runs where the prompt answers (the main thread).
    auto answer = [this](bool granted) {
        // Recording comes before emptying the queue, so a request made after the swap finds the
        // answer through decision(). The lambda holds this, so the object must live until the
        // prompt has answered.
        record(granted);
        std::vector<std::function<void(bool)>> answered;
        {
            std::lock_guard lock(mutex_);
            answered.swap(waiting_);
        }
        // Runs without the lock, since a completion that asks for status() would otherwise
        // deadlock.
        for (auto& waiting : answered)
            waiting(granted);
    };
    if (prompt_) {
        prompt_(answer);
        return;
    }
    // Without a way to ask, the microphone stays off for now; nothing is stored.
    std::vector<std::function<void(bool)>> answered;
    {
        std::lock_guard lock(mutex_);
        answered.swap(waiting_);
    }
    for (auto& waiting : answered)
        waiting(false);
}

// Runs on any thread (the uninstall's finishing step).
std::vector<std::filesystem::path> StoredMicrophoneConsent::forgetStoredDecision() {
    std::lock_guard lock(mutex_);
    remembered_.reset();
    std::error_code ec;
    // Does not follow links, so a link or folder at this path is left alone and returned to the
    // caller as still present.
    const auto kind = std::filesystem::symlink_status(store_, ec).type();
    if (kind == std::filesystem::file_type::regular)
        std::filesystem::remove(store_, ec);
    std::error_code parentError;
    std::filesystem::remove(store_.parent_path(), parentError);  // only once empty
    if (std::filesystem::exists(std::filesystem::symlink_status(store_, parentError)))
        return {store_};
    return {};
}

MicrophoneRefusalRemedy StoredMicrophoneConsent::refusalRemedy() const {
    return openSystemSettings_ ? MicrophoneRefusalRemedy::OpenSystemSettings : MicrophoneRefusalRemedy::AllowInAlert;
}

void StoredMicrophoneConsent::openSettings() {
    if (!openSystemSettings_) {
        record(true);
        return;
    }
    // No decision does not equal false, so only a refusal is cleared. decision() locks the mutex
    // itself and must be called before the lock below.
    if (decision() == false) {
        std::lock_guard lock(mutex_);
        remembered_.reset();
        std::error_code ec;
        std::filesystem::remove(store_, ec);
    }
    openSystemSettings_();
}

}  // namespace lirano
