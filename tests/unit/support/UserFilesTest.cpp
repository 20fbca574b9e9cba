// The guarantees for files the user owns, once for every way a file gets
// there: written from bytes (lyrics), saved from a private verified file
// (exports, linked or copied), and put in place after an engine wrote it
// (downloads).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>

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

// Uses lstat, so a symbolic link at the path would be reported itself and not the file behind it.
// The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits:
// 0100644 becomes 0644.
Stat statOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {static_cast<mode_t>(info.st_mode & 07777), info.st_ino, info.st_dev, info.st_uid, info.st_gid};
}


// A command's standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
    // The command goes through a shell, so paths in it need quoted(). Its error output is dropped,
    // which keeps a missing tool from cluttering the test log.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    // pclose waits for the command and returns its status. A tool that is not installed makes the
    // shell exit with a nonzero status, so run() doubles as the check whether setfacl exists.
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// Single quotes keep the spaces in a name such as "made by another program" from splitting it into
// several arguments.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The ACL as getfacl shows it, without the header that names the file.
std::string aclOf(const fs::path& path) {
    // The header would differ between any two files and spoil the comparison in Made. When getfacl
    // fails the text is the same for each file, and a comparison then rests on mode and group.
    return run("getfacl --omit-header --absolute-names " + quoted(path)).value_or("(unreadable)");
}

// What the folder gives a file any program makes in it.
struct Made {
    mode_t mode;
    gid_t gid;
    std::string acl;
    friend bool operator==(const Made&, const Made&) = default;
};

// Lets a failed comparison print the mode in octal. The switch back to decimal matters because
// std::oct stays set on the stream and would also change the group number.
std::ostream& operator<<(std::ostream& out, const Made& made) {
    return out << "mode " << std::oct << made.mode << std::dec << " group " << made.gid << " acl\n" << made.acl;
}

Made madeOf(const fs::path& path) {
    const Stat info = statOf(path);
    return {info.mode, info.gid, aclOf(path)};
}

// Makes the reference file the saves are measured against: opened with 0666, it gets whatever the
// kernel derives from the folder and the current umask. Call it with the umask under test already
// set. The file is removed again so that entries() later finds only the saved one.
Made madeByAnyProgram(const fs::path& folder) {
    const fs::path file = folder / "made by another program";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    EXPECT_GE(fd, 0);
    ::close(fd);
    const Made made = madeOf(file);
    fs::remove(file);
    return made;
}

// Sets the umask for one scope. The umask belongs to the whole process, so without the restore it
// would leak into later tests.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

class UserFiles : public ::testing::Test {
protected:
    // Both folders are made under the same temporary directory, so they normally share a file
    // system, which a hard link from the staging file to the target needs. The user's folder is
    // then opened up to 0755, unlike the private one.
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
        // One fixed name: a later call writes the same path again.
        const fs::path file = private_ / "export.data";
        EXPECT_TRUE(writePrivateFile(file, contents));
        return file;
    }

    // The three ways a file reaches the user, each writing `contents`.
    struct Way {
        const char* name;
        std::function<Status(UserFiles&, const SaveDestination&, const std::string&)> save;
    };
    // Tests loop over this list, so a new way of saving added here is held to the same guarantees.
    // The function is static, hence the fixture comes in as an argument; only the way that needs a
    // staging file uses it.
    static std::vector<Way> ways() {
        return {
            {"from bytes", [](UserFiles&, const SaveDestination& d, const std::string& c) {
                 return createUserFile(d, c, "test", ".lrc");
             }},
            {"from a private file", [](UserFiles& t, const SaveDestination& d, const std::string& c) {
                 return saveUserFileFrom(t.staging(c), static_cast<std::int64_t>(c.size()), d, "export");
             }},
            {"placing an engine's file", [](UserFiles&, const SaveDestination& d, const std::string& c) {
                 // Plays the engine's part: the bytes are already in a hidden file beside the
                 // destination when placeUserFile takes over. That file has to be gone afterwards
                 // even if the placing is refused, since the tests check entries() in that case
                 // too.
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
        // A directory is read in no particular order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path private_;
    fs::path music_;
};

TEST_F(UserFiles, ANewFileGetsTheModeOfANewDocumentUnderTheUmask) {
    // Expected modes are 0644 for umask 022, 0600 for 077 and 0664 for 002. The trace prints the
    // mask in decimal, so 022 shows up as 18.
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


// A band's shared folder: setgid to the band's group, with a default ACL
// that lets the group write, and members with umask 002 or 022. What this
// program saves there is what any program's new file there is.
TEST_F(UserFiles, ANewFileInASharedFolderGetsTheFoldersGroupDefaultAclAndMode) {
    if (!run("setfacl --version"))
        GTEST_SKIP() << "setfacl (Debian package acl) is missing";
    // Root can use a group number that need not exist on the machine. Another user may only hand a
    // folder to a group they belong to, so their own is taken.
    const gid_t band = ::geteuid() == 0 ? 4242 : ::getegid();
    if (::geteuid() != 0)
        std::cerr << "not root: the setgid folder keeps the user's own group\n";
    // An owner of -1 leaves the owner as it is and changes the group alone.
    ASSERT_EQ(::chown(music_.c_str(), static_cast<uid_t>(-1), band), 0);
    struct Folder {
        const char* name;
        const char* acl;  // a default ACL for setfacl, or none
    };
    // Without a default ACL the umask decides: 0664 for 002, 0644 for 022. With one, the kernel
    // ignores the umask and limits the requested 0666 by the ACL: the second folder gives 0664 and
    // the third 0640 under both masks.
    for (const Folder folder : {Folder{"setgid", nullptr}, Folder{"setgid with a default ACL", "d:u::rwx,d:g::rwx,d:g:4243:rwx,d:m::rwx,d:o::r-x"},
                                Folder{"default ACL without group write", "d:u::rwx,d:g::r-x,d:o::---"}}) {
        ASSERT_EQ(::chmod(music_.c_str(), 02775), 0);
        // Removes the default ACL of the round before, which would otherwise still shape the files
        // of this one.
        ASSERT_TRUE(run("setfacl -k " + quoted(music_)));
        if (folder.acl && !run("setfacl -m " + std::string(folder.acl) + " " + quoted(music_)))
            GTEST_SKIP() << "this file system takes no ACLs";
        for (const mode_t mask : {mode_t(002), mode_t(022)}) {
            ScopedUmask umask(mask);
            // Measured afresh for each umask, inside its scope, as the result may depend on it.
            const Made expected = madeByAnyProgram(music_);
            for (const auto& way : ways()) {
                SCOPED_TRACE(std::string(way.name) + " in a " + folder.name + " folder, umask " + std::to_string(mask));
                const fs::path target = music_ / "Take.wav";
                ASSERT_TRUE(way.save(*this, {target, ReplaceExisting::No}, "new take"));
                EXPECT_EQ(readWholeFile(target), "new take");
                EXPECT_EQ(madeOf(target), expected);
                EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
                fs::remove(target);
            }
        }
    }
}

TEST_F(UserFiles, AReplacedFileInASharedFolderKeepsItsModeGroupAndAcl) {
    if (!run("setfacl --version"))
        GTEST_SKIP() << "setfacl (Debian package acl) is missing";
    ASSERT_EQ(::chmod(music_.c_str(), 02775), 0);
    // A new file in this folder would inherit an entry for group 4243. The replaced files below
    // are set up without it, so a save that merely took the folder's defaults would be caught.
    if (!run("setfacl -m d:g::rwx,d:g:4243:rwx,d:m::rwx " + quoted(music_)))
        GTEST_SKIP() << "this file system takes no ACLs";
    struct Case {
        const char* name;
        mode_t mode;
        const char* acl;  // on the replaced file, or none
    };
    for (const Case replaced : {Case{"its own ACL", 0640, "u:4321:rw-,g:4244:r--,m::rw-"}, Case{"no ACL", 0644, nullptr}}) {
        for (const auto& way : ways()) {
            SCOPED_TRACE(std::string(way.name) + " replacing a file with " + replaced.name);
            const fs::path target = music_ / "Take.wav";
            ASSERT_TRUE(writePrivateFile(target, "the older and longer take"));
            // Strips what the file may have inherited from the folder's default ACL. This comes
            // before chmod, because on a file with an extended ACL the group bits of chmod set the
            // mask and not the owning group's entry.
            ASSERT_TRUE(run("setfacl -b " + quoted(target)));
            ASSERT_EQ(::chmod(target.c_str(), replaced.mode), 0);
            if (replaced.acl) {
                ASSERT_TRUE(run("setfacl -m " + std::string(replaced.acl) + " " + quoted(target)));
            }
            // Taken after setfacl, since an ACL changes the mode as well: with the mask rw- the
            // group bits show the mask, and 0640 reads as 0660.
            const Made before = madeOf(target);
            ASSERT_TRUE(way.save(*this, {target, ReplaceExisting::Confirmed}, "new take"));
            EXPECT_EQ(readWholeFile(target), "new take");
            EXPECT_EQ(madeOf(target), before);
            EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
            fs::remove(target);
        }
    }
}

TEST_F(UserFiles, AConfirmedReplacementKeepsTheReplacedFilesMode) {
    // None of these is 0644, the mode a new file gets under the common umask 022, so a save that
    // ignored the old file's mode would show there.
    for (const mode_t kept : {mode_t(0640), mode_t(0604), mode_t(0600), mode_t(0664)}) {
        for (const auto& way : ways()) {
            SCOPED_TRACE(std::string(way.name) + " mode " + std::to_string(kept));
            const fs::path target = music_ / "Take.wav";
            // Longer than the new contents, so old bytes left at the end would show when the file
            // is read back.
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
        // Plain numbers are enough here; no account or group with them has to exist.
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
        // A refusal must leave contents and mode as they were, and no hidden sibling beside the
        // file.
        EXPECT_FALSE(way.save(*this, {target, ReplaceExisting::No}, "new take"));
        EXPECT_EQ(readWholeFile(target), "mine");
        EXPECT_EQ(statOf(target).mode, 0644u);
        EXPECT_EQ(entries(), std::vector<std::string>{"Take.wav"});
        fs::remove(target);
    }
}

TEST_F(UserFiles, AFolderOrAMissingFolderIsNeverAFileDestination) {
    // A folder with a file's name, and not empty: even a confirmed replacement must neither take
    // its place nor touch what is inside.
    fs::create_directory(music_ / "Album.wav");
    ASSERT_TRUE(writePrivateFile(music_ / "Album.wav" / "inside", "kept"));
    for (const auto& way : ways()) {
        SCOPED_TRACE(way.name);
        EXPECT_FALSE(way.save(*this, {music_ / "Album.wav", ReplaceExisting::Confirmed}, "x"));
        EXPECT_EQ(readWholeFile(music_ / "Album.wav" / "inside"), "kept");
        // This way writes its staged file into the destination folder first, which would already
        // fail in a missing folder, before placeUserFile is reached.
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
    // The text is 19 bytes long, so the declared length fits and the file can be linked. Target
    // and source are then one inode, and a mode set on one is the mode of both.
    ASSERT_TRUE(saveUserFileFrom(source, 19, {target, ReplaceExisting::No}, "export"));
    EXPECT_EQ(statOf(target).inode, statOf(source).inode) << "same file system: linked, not copied";
    EXPECT_EQ(statOf(target).mode, newDocumentMode());
    fs::remove(target);

    // Shorter than declared: refused before anything changed.
    ASSERT_TRUE(writePrivateFile(source, "short"));
    // Only 5 bytes against 19 declared. The source still being 0600 shows that the length was
    // checked before any mode was changed.
    EXPECT_FALSE(saveUserFileFrom(source, 19, {target, ReplaceExisting::No}, "export"));
    EXPECT_EQ(statOf(source).mode, 0600u);
    EXPECT_EQ(entries(), std::vector<std::string>{});

    // Longer than declared: exactly the declared bytes, copied, the private file untouched.
    ASSERT_TRUE(writePrivateFile(source, "declared part|stray"));
    // The first 13 of 19 bytes are declared. A link would hand over the stray ones too, so the
    // target has to be a file with an inode of its own.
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
    // Hard links cannot cross devices, so the test proves something only if the two device numbers
    // differ. The folder in /dev/shm is removed by hand here and at the end, as the fixture
    // removes only its own two.
    if (statOf(source).device == statOf(music_).device) {
        removeQuietly(*shm);
        GTEST_SKIP() << "/dev/shm shares the test folder's file system";
    }
    // An existing target with mode 0640 makes this a confirmed replacement as well: the copy takes
    // over 0640 while the staging file, a separate inode, stays at 0600.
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
    // With an empty kind the name is ".lirano-", 36 characters that vary, and the suffix: 8 + 36 +
    // 4 = 48 for ".lrc".
    EXPECT_EQ(hiddenSibling(music_ / "a.mp3", "", ".lrc").filename().string().size(), std::string(".lirano-.lrc").size() + 36);
    ASSERT_TRUE(writePrivateFile(mine, "partial"));
    ASSERT_TRUE(writePrivateFile(music_ / "Take.wav", "the user's"));
    ASSERT_TRUE(writePrivateFile(music_ / ".hidden", "the user's too"));
    // All three are handed to the same call, and only the name made by hiddenSibling goes. A
    // leading dot alone, as in ".hidden", is not enough.
    removeCreatedFile(mine);
    removeCreatedFile(music_ / "Take.wav");
    removeCreatedFile(music_ / ".hidden");
    EXPECT_EQ(entries(), (std::vector<std::string>{".hidden", "Take.wav"}));
}

}  // namespace
}  // namespace lirano
