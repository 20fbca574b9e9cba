#pragma once
// Hashes a file while its writer is still adding to it (the part file while
// pieces arrive, the unpacked executable while tar writes it), so its digest
// is ready moments after the last byte instead of after a second full read.
// The result counts only for the very file that is at the path at the end,
// with the very size hashed; in any other case there is no result and the
// caller reads the file whole.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lirano {

class GrowingFileDigest {
public:
    explicit GrowingFileDigest(std::filesystem::path file);
    ~GrowingFileDigest();
    GrowingFileDigest(const GrowingFileDigest&) = delete;
    GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

    // Runs on the writer's thread: new bytes are there.
    void written();
    // Runs on the writer's thread once the writer is done: the digest text of
    // the file as it now stands, or nothing (see above). Only the first call can answer.
    std::optional<std::string> finish();

private:
    // Runs on the digest's own thread.
    void follow();

    std::filesystem::path file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finishing_ = false;
    bool stopping_ = false;
    bool done_ = false;
    bool answered_ = false;
    std::optional<std::string> result_;
    std::thread thread_;
};

}  // namespace lirano
