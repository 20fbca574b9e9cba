#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix/AtomicExchange.h"
#include "support/Files.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

class AtomicExchange : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = createPrivateWorkFolder(temporaryDirectory(), "exchange-test");
        ASSERT_TRUE(created);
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
    struct Case {
        const char* name;
        fs::path first;
        fs::path second;
        int code;
    };
    const Case cases[] = {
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
    for (const auto& c : cases) {
        const auto result = exchangeEntries(c.first, c.second);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().domain, "AtomicExchange") << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name << ": " << result.error().description;
        expectUntouched();
        EXPECT_TRUE(fs::is_symlink(root / "link")) << c.name;
    }
}

}  // namespace
}  // namespace lirano
