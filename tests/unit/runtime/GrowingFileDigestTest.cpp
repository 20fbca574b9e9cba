#include <gtest/gtest.h>

#include <sys/stat.h>

#include "runtime/GrowingFileDigest.h"
#include "unit/runtime/RuntimeTestSupport.h"

namespace lirano {
namespace {

using namespace lirano::testing;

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
        writeFile(file, "first file");
        GrowingFileDigest replaced(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fs::remove(file);
        writeFile(file, "second file");
        const auto result = replaced.finish();
        EXPECT_NE(result, sha("first file"));
        if (result)
            EXPECT_EQ(*result, sha("second file"));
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
