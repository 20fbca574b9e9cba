// The guarantees for files the user owns, once for every way a file gets
// there: written from bytes (lyrics), saved from a private verified file
// (exports, linked or copied), and put in place after an engine wrote it
// (downloads).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "support/Files.h"
#include "support/UserFiles.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

struct Stat {
    mode_t mode;
    ino_t inode;
    dev_t device;
    uid_t uid;
    gid_t gid;
};

Stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {static_cast<mode_t>(info.st_mode & 07777), info.st_ino, info.st_dev, info.st_uid, info.st_gid};
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

class UserFiles : public ::testing::Test {
protected:
    UserFiles() : private_(*createPrivateWorkFolder(temporaryDirectory(), "test-private")) {
        music_ = *createPrivateWorkFolder(temporaryDirectory(), "test-music");
        ::chmod(music_.c_str(), 0755);
    }
    ~UserFiles() override {
        removeQuietly(private_);
        removeQuietly(music_);
    }

    // A private staging file, as the export keeps one.
    fs::path staging(const std::string& contents) {
        const fs::path file = private_ / "export.data";
        EXPECT_TRUE(writePrivateFile(file, contents));
        return file;
    }

    // The three ways a file reaches the user, each writing `contents`.
    struct Way {
        const char* name;
        std::function<Status(UserFiles&, const SaveDestination&, const std::string&)> save;
    };
    static std::vector<Way> ways() {
        return {
            {"from bytes", [](UserFiles&, const SaveDestination& d, const std::string& c) {
                 return createUserFile(d, c, "test", ".lrc");
             }},
            {"from a private file", [](UserFiles& t, const SaveDestination& d, const std::string& c) {
                 return saveUserFileFrom(t.staging(c), static_cast<std::int64_t>(c.size()), d, "export");
             }},
            {"placing an engine's file", [](UserFiles&, const SaveDestination& d, const std::string& c) {
                 const fs::path staged = hiddenSibling(d.path, "download");
                 EXPECT_TRUE(writePrivateFile(staged, c));
                 return placeUserFile(staged, d);
             }},
        };
    }

    // Only the expected names are in the user's folder: no sibling stays behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(music_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path private_;
    fs::path music_;
};

TEST_F(UserFiles, ANewFileGetsTheModeOfANewDocumentUnderTheUmask) {
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        ScopedUmask umask(mask);
        EXPECT_EQ(newDocumentMode(), 0666 & ~mask);
        for (const auto& way : ways()) {
            SCOPED_TRACE(std::string(way.name) + " umask " + std::to_string(mask));
            const fs::path target = music_ / "Take.wav";
            ASSERT_TRUE(way.save(*this, {target, ReplaceExisting::No}, "new take"));
            EXPECT_EQ(readWholeFile(target), "new take");
            EXPECT_EQ(statOf(target).mode, 0666 & ~mask);
            EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
            fs::remove(target);
        }
    }
}

TEST_F(UserFiles, AConfirmedReplacementKeepsTheReplacedFilesMode) {
    for (const mode_t kept : {mode_t(0640), mode_t(0604), mode_t(0600), mode_t(0664)}) {
        for (const auto& way : ways()) {
            SCOPED_TRACE(std::string(way.name) + " mode " + std::to_string(kept));
            const fs::path target = music_ / "Take.wav";
            ASSERT_TRUE(writePrivateFile(target, "the older and longer take"));
            ASSERT_EQ(::chmod(target.c_str(), kept), 0);
            ASSERT_TRUE(way.save(*this, {target, ReplaceExisting::Confirmed}, "new take"));
            EXPECT_EQ(readWholeFile(target), "new take");
            EXPECT_EQ(statOf(target).mode, kept);
            EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
            fs::remove(target);
        }
    }
}

TEST_F(UserFiles, AReplacedFileKeepsItsOwnerAndGroupWhereTheSystemAllows) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        const fs::path target = music_ / "Take.wav";
        ASSERT_TRUE(writePrivateFile(target, "theirs"));
        ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
        ASSERT_TRUE(way.save(*this, {target, ReplaceExisting::Confirmed}, "new take"));
        EXPECT_EQ(statOf(target).uid, 4321u);
        EXPECT_EQ(statOf(target).gid, 4322u);
        fs::remove(target);
    }
}

TEST_F(UserFiles, AnExistingFileIsNeverReplacedWithoutConfirmation) {
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        const fs::path target = music_ / "Take.wav";
        ASSERT_TRUE(writePrivateFile(target, "mine"));
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        EXPECT_FALSE(way.save(*this, {target, ReplaceExisting::No}, "new take"));
        EXPECT_EQ(readWholeFile(target), "mine");
        EXPECT_EQ(statOf(target).mode, 0644u);
        EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
        fs::remove(target);
    }
}

TEST_F(UserFiles, AFolderOrAMissingFolderIsNeverAFileDestination) {
    fs::create_directory(music_ / "Album.wav");
    ASSERT_TRUE(writePrivateFile(music_ / "Album.wav" / "inside", "kept"));
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        EXPECT_FALSE(way.save(*this, {music_ / "Album.wav", ReplaceExisting::Confirmed}, "x"));
        EXPECT_EQ(readWholeFile(music_ / "Album.wav" / "inside"), "kept");
        if (std::string(way.name) != "placing an engine's file") {  // an engine cannot write there either
            EXPECT_FALSE(way.save(*this, {music_ / "missing" / "x.wav", ReplaceExisting::No}, "x"));
        }
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"Album.wav"});
}

// A hard link shares the private file's inode: its mode may become the
// user's only once the length was checked, and a short file is never saved.
TEST_F(UserFiles, ALinkedSaveSharesTheStagingFileOnlyOnceItsLengthIsRight) {
    const fs::path source = staging("exactly these bytes");
    const fs::path target = music_ / "Take.wav";
    ASSERT_TRUE(saveUserFileFrom(source, 19, {target, ReplaceExisting::No}, "export"));
    EXPECT_EQ(statOf(target).inode, statOf(source).inode) << "same file system: linked, not copied";
    EXPECT_EQ(statOf(target).mode, newDocumentMode());
    fs::remove(target);

    // Shorter than declared: refused before anything changed.
    ASSERT_TRUE(writePrivateFile(source, "short"));
    EXPECT_FALSE(saveUserFileFrom(source, 19, {target, ReplaceExisting::No}, "export"));
    EXPECT_EQ(statOf(source).mode, 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{});

    // Longer than declared: exactly the declared bytes, copied, the private file untouched.
    ASSERT_TRUE(writePrivateFile(source, "declared part|stray"));
    ASSERT_TRUE(saveUserFileFrom(source, 13, {target, ReplaceExisting::No}, "export"));
    EXPECT_EQ(readWholeFile(target), "declared part");
    EXPECT_NE(statOf(target).inode, statOf(source).inode);
    EXPECT_EQ(statOf(source).mode, 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
}

TEST_F(UserFiles, AcrossFileSystemsTheSaveIsACopy) {
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec) || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to stage on";
    const auto shm = createPrivateWorkFolder("/dev/shm", "test-private");
    ASSERT_TRUE(shm);
    const fs::path source = *shm / "export.data";
    ASSERT_TRUE(writePrivateFile(source, "across"));
    const fs::path target = music_ / "Take.wav";
    if (statOf(source).device == statOf(music_).device) {
        removeQuietly(*shm);
        GTEST_SKIP() << "/dev/shm shares the test folder's file system";
    }
    ASSERT_TRUE(writePrivateFile(target, "old"));
    ::chmod(target.c_str(), 0640);
    EXPECT_TRUE(saveUserFileFrom(source, 6, {target, ReplaceExisting::Confirmed}, "export"));
    EXPECT_EQ(readWholeFile(target), "across");
    EXPECT_EQ(statOf(target).mode, 0640u);
    EXPECT_EQ(statOf(source).mode, 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
    removeQuietly(*shm);
}

TEST_F(UserFiles, OnlyHiddenSiblingsOfThisProgramAreRemoved) {
    const fs::path mine = hiddenSibling(music_ / "Take.wav", "download");
    EXPECT_EQ(mine.parent_path(), music_);
    EXPECT_EQ(mine.filename().string().rfind(".lirano-download-", 0), 0u);
    EXPECT_EQ(hiddenSibling(music_ / "a.mp3", "", ".lrc").filename().string().size(), std::string(".lirano-.lrc").size() + 36);
    ASSERT_TRUE(writePrivateFile(mine, "partial"));
    ASSERT_TRUE(writePrivateFile(music_ / "Take.wav", "the user's"));
    ASSERT_TRUE(writePrivateFile(music_ / ".hidden", "the user's too"));
    removeCreatedFile(mine);
    removeCreatedFile(music_ / "Take.wav");
    removeCreatedFile(music_ / ".hidden");
    EXPECT_EQ(entries(), (std::vector<std::string>{".hidden", "Take.wav"}));
}

}  // namespace
}  // namespace lirano
