#include <gtest/gtest.h>

#include <sys/stat.h>

#include "runtime/GrowingFileDigest.h"
#include "unit/runtime/RuntimeTestSupport.h"

namespace lirano {
namespace {

using namespace lirano::testing;

// Waits (in real time, briefly) until a descriptor of this process has `file`
// open: the digest's own thread opens it at a moment the test cannot choose.
bool waitUntilOpenHere(const fs::path& path) {
    const auto file = fs::canonical(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
            std::error_code unreadable;
            if (fs::read_symlink(entry.path(), unreadable) == file)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(GrowingFileDigest, HashesAFileAsItGrows) {
    TempFolder temp;
    const auto file = temp.path / "part";
    GrowingFileDigest digest(file);
    std::string all;
    for (int piece = 0; piece < 5; ++piece) {
        const auto bytes = randomBytes(700000 + piece, piece);
        all += bytes;
        std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
        digest.written();
    }
    EXPECT_EQ(digest.finish(), sha(all));
    EXPECT_EQ(digest.finish(), std::nullopt);  // one answer only
}

TEST(GrowingFileDigest, AnswersOnlyForTheFileThatIsThereAtTheEnd) {
    TempFolder temp;
    const auto file = temp.path / "node";
    {
        GrowingFileDigest never(file);
        EXPECT_EQ(never.finish(), std::nullopt);
    }
    {
        // Replaced by a file of the same size once the digest holds the first
        // one open: only the identity of the file can tell them apart.
        writeFile(file, "first file");
        GrowingFileDigest replaced(file);
        ASSERT_TRUE(waitUntilOpenHere(file)) << "the digest never opened the file";
        fs::remove(file);
        writeFile(file, "later file");
        EXPECT_EQ(replaced.finish(), std::nullopt);
    }
    {
        fs::remove(file);
        writeFile(temp.path / "target", "linked");
        fs::create_symlink(temp.path / "target", file);
        GrowingFileDigest linked(file);
        EXPECT_EQ(linked.finish(), std::nullopt);
    }
    {
        GrowingFileDigest abandoned(temp.path / "never-finished");  // stops cleanly without an answer
    }
    {
        // A FIFO in the file's place: no answer, and no thread stuck on it.
        ASSERT_EQ(::mkfifo((temp.path / "fifo").c_str(), 0600), 0);
        GrowingFileDigest pipe(temp.path / "fifo");
        EXPECT_EQ(pipe.finish(), std::nullopt);
    }
}

}  // namespace
}  // namespace lirano
