#pragma once
// Hashes a file while its writer is still adding to it (the part file while
// pieces arrive, the unpacked executable while tar writes it), so its digest
// is ready moments after the last byte instead of after a second full read.
// The result counts only for the very file that is at the path at the end,
// with the very size hashed; in any other case there is no result and the
// caller reads the file whole. Every hashed block can also go on, in order,
// to a stream socket (the unpacking tool reading the archive as it arrives),
// so what the reader got is a prefix of exactly the bytes the result names.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lirano {

class GrowingFileDigest {
public:
    // With `copyTo` (not negative), also sends what it hashes to that stream
    // socket, which it owns and closes once done; a reader that goes away only
    // ends the copy. A reader that stops reading but stays holds this object's
    // end: stop such a reader before destroying it.
    explicit GrowingFileDigest(std::filesystem::path file, int copyTo = -1);
    ~GrowingFileDigest();
    GrowingFileDigest(const GrowingFileDigest&) = delete;
    GrowingFileDigest& operator=(const GrowingFileDigest&) = delete;

    // Runs on the writer's thread: new bytes are there.
    void written();
    // Runs on the writer's thread once the writer is done: the digest text of
    // the file as it now stands, or nothing (see above). Only the first call can answer.
    std::optional<std::string> finish();
    // The answer the first `finish` gave (nothing before it, or when it had none).
    std::optional<std::string> answer();

private:
    // Runs on the digest's own thread.
    void follow();

    std::filesystem::path file_;
    int copyTo_ = -1;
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
