/*
 * Exercises exchangeEntries on real folders: two plain folders in different parents trade places,
 * while a table of refused path pairs yields set error codes and moves nothing. The fixture puts a
 * marker file in both folders, so the tests tell by content which folder now sits at which path.
 * The table and the swap then run again in forked children where openat2 is disabled, with
 * outcomes carried back as exit statuses.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/posix/AtomicExchange.h"
#include "support/Files.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child process in which openat2 fails with ENOSYS, as on a
// kernel before 5.6 or under a seccomp policy that does not know it; the
// result is the child's exit status (`body`'s value), or -1 when the child
// could not refuse openat2 or did not end normally.
int withoutOpenat2(const std::function<int()>& body) {
    // A seccomp filter cannot be lifted once installed, so it goes into a child and the test
    // process keeps openat2. The child shares the file system but not memory: files it moves are
    // visible here, variables it changes are not.
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Loads the call number. For openat2 the jump offset 0 falls through to the ENOSYS return;
        // for other calls offset 1 skips that and lands on ALLOW.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // An unprivileged process may install a filter only after no_new_privs is set, so the
        // order of these two calls matters.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(255);
        // Proves the filter is active before the body runs. If the call got through, its size of 0
        // would give EINVAL instead of ENOSYS.
        if (::syscall(SYS_openat2, AT_FDCWD, "/", nullptr, 0) != -1 || errno != ENOSYS)
            ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    // 255 is reserved for a failed setup, so a body must not return it.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// The exchange's outcome as an exit status: 0 done, else its error code.
int exchangeStatus(const fs::path& first, const fs::path& second) {
    const auto result = exchangeEntries(first, second);
    // 254 marks an error from another domain, which keeps a foreign code from passing for an
    // expected errno.
    return result ? 0 : (result.error().domain == "AtomicExchange" ? result.error().code : 254);
}

class AtomicExchange : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = createPrivateWorkFolder(temporaryDirectory(), "exchange-test");
        ASSERT_TRUE(created);
        // Links in parent folders are refused, so a temporary directory reached through a link
        // would make even the plain swap fail with ELOOP. The string realpath allocates must be
        // freed here.
        char* resolved = ::realpath(created->c_str(), nullptr);
        ASSERT_NE(resolved, nullptr);
        root = resolved;
        std::free(resolved);
        fs::create_directories(root / "one" / "a");
        fs::create_directories(root / "two" / "b");
        ASSERT_TRUE(writePrivateFile(root / "one" / "a" / "marker", "first"));
        ASSERT_TRUE(writePrivateFile(root / "two" / "b" / "marker", "second"));
        fs::create_directory_symlink(root / "two", root / "link");
    }
    void TearDown() override { removeQuietly(root); }

    struct Refusal {
        const char* name;
        fs::path first;
        fs::path second;
        int code;
    };
    // Exchanges that must fail with `code` and move nothing.
    std::vector<Refusal> refusals() const {
        // The link rows lead to entries that exist, so ELOOP can only come from the link itself.
        // The doubled slash is joined as text because the path operator / would drop root before
        // an absolute right-hand side.
        return {
            {"link in a parent of the second path", root / "one" / "a", root / "link" / "b", ELOOP},
            {"link in a parent of the first path", root / "link" / "b", root / "one" / "a", ELOOP},
            {"the entry itself is a link", root / "one" / "a", root / "link", ELOOP},
            {"missing second entry", root / "one" / "a", root / "two" / "missing", ENOENT},
            {"missing parent folder", root / "one" / "a", root / "three" / "b", ENOENT},
            {"relative path", "one/a", root / "two" / "b", EINVAL},
            {"trailing slash", root.string() + "/one/a/", root / "two" / "b", EINVAL},
            {"dot-dot component", root / "one" / ".." / "one" / "a", root / "two" / "b", EINVAL},
            {"dot component", root / "one" / "." / "a", root / "two" / "b", EINVAL},
            {"doubled slash", root.string() + "//one/a", root / "two" / "b", EINVAL},
            {"root folder", "/", root / "two" / "b", EINVAL},
            {"a parent that is a file", root / "one" / "a" / "marker" / "x", root / "two" / "b", ENOTDIR},
        };
    }

    std::string marker(const fs::path& folder) const { return readWholeFile(folder / "marker").value_or("<none>"); }
    void expectUntouched() const {
        EXPECT_EQ(marker(root / "one" / "a"), "first");
        EXPECT_EQ(marker(root / "two" / "b"), "second");
    }

    fs::path root;
};

TEST_F(AtomicExchange, SwapsTwoFoldersInDifferentParents) {
    ASSERT_TRUE(exchangeEntries(root / "one" / "a", root / "two" / "b"));
    EXPECT_EQ(marker(root / "one" / "a"), "second");
    EXPECT_EQ(marker(root / "two" / "b"), "first");
}

TEST_F(AtomicExchange, RefusesLinksAndUnplainPathsWithoutMovingAnything) {
    for (const auto& c : refusals()) {
        const auto result = exchangeEntries(c.first, c.second);
        // Stops at the first accepted pair: there is no error to read then, and moved folders
        // would spoil the later rows.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().domain, "AtomicExchange") << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name << ": " << result.error().description;
        expectUntouched();
        EXPECT_TRUE(fs::is_symlink(root / "link")) << c.name;
    }
}

// Where openat2 is missing, the parents are walked one component at a time
// with the same outcome: a link anywhere is refused, plain folders swap.
TEST_F(AtomicExchange, WithoutOpenat2TheFolderWalkRefusesTheSameAndSwapsTheSame) {
    for (const auto& c : refusals()) {
        // A child that could not be set up gives -1, which matches no expected code, so it fails
        // the row instead of passing unnoticed.
        EXPECT_EQ(withoutOpenat2([&] { return exchangeStatus(c.first, c.second); }), c.code) << c.name;
        expectUntouched();
        EXPECT_TRUE(fs::is_symlink(root / "link")) << c.name;
    }
    EXPECT_EQ(withoutOpenat2([&] { return exchangeStatus(root / "one" / "a", root / "two" / "b"); }), 0);
    EXPECT_EQ(marker(root / "one" / "a"), "second");
    EXPECT_EQ(marker(root / "two" / "b"), "first");
}

}  // namespace
}  // namespace lirano
