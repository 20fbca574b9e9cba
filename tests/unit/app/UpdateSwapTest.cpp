#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "app/UpdateSwap.h"
#include "support/Files.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

// Bundles beside each other in a private folder, as an updater leaves them.
class UpdateSwap : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = createPrivateWorkFolder(temporaryDirectory(), "swap-test");
        ASSERT_TRUE(created);
        char* resolved = ::realpath(created->c_str(), nullptr);
        ASSERT_NE(resolved, nullptr);
        root = resolved;
        std::free(resolved);
        for (const char* bundle : {"Lirano Music.app", "Lirano Music Overseas.app", ".lirano-mac-update.7F3A/Lirano Music.app",
                                   ".lirano-mac-update.7F3A/Lirano Music 1.1.app",
                                   ".lirano-mac-update.7F3A/Lirano Music Overseas.app", ".lirano-mac-update./Lirano Music.app",
                                   "lirano-mac-update.7F3A/Lirano Music.app", "update/.lirano-mac-update.7F3A/Lirano Music.app",
                                   "other/Lirano Music.app"})
            fs::create_directories(root / bundle / "Contents" / "MacOS");
        fs::create_directory_symlink(root, root / "link");
    }
    void TearDown() override { removeQuietly(root); }

    std::string at(const std::string& relative) const { return (root / relative).string(); }

    fs::path root;
};

TEST_F(UpdateSwap, ExchangesOnlyItsOwnInstallationAndItsOwnStagedUpdate) {
    const std::string I = at("Lirano Music.app");
    const std::string S = at(".lirano-mac-update.7F3A/Lirano Music.app");
    const std::string standard = "Lirano Music.app";
    const std::string overseas = "Lirano Music Overseas.app";
    struct Case {
        const char* name;
        std::vector<std::string> paths;  // after "--swap-application-update"
        std::optional<std::string> own;
        std::string edition;
        int expected;
    };
    const Case cases[] = {
        {"run from the installed copy", {I, S}, I, standard, 0},
        {"run from the staged copy", {I, S}, S, standard, 0},
        {"own bundle found through a link is canonicalised", {I, S}, at("link/Lirano Music.app"), standard, 0},
        {"staging folder name is only the prefix", {I, at(".lirano-mac-update./Lirano Music.app")}, I, standard, 0},
        {"overseas edition with its own bundle",
         {at(overseas), at(".lirano-mac-update.7F3A/" + overseas)}, at(overseas), overseas, 0},

        {"no paths", {}, I, standard, 2},
        {"only one path", {I}, I, standard, 2},
        {"a fourth argument", {I, S, "--force"}, I, standard, 2},
        {"installed path with a trailing slash", {I + "/", S}, I, standard, 2},
        {"staged path with a trailing slash", {I, S + "/"}, I, standard, 2},
        {"installed path through a link", {at("link/Lirano Music.app"), S}, I, standard, 2},
        {"staged path through a link", {I, at("link/.lirano-mac-update.7F3A/Lirano Music.app")}, I, standard, 2},
        {"doubled slash", {root.string() + "//Lirano Music.app", S}, I, standard, 2},
        {"dot component", {at("./Lirano Music.app"), S}, I, standard, 2},
        {"dot-dot component", {at("other/../Lirano Music.app"), S}, I, standard, 2},
        {"relative installed path", {"Lirano Music.app", S}, I, standard, 2},
        {"installed bundle missing", {at("gone/Lirano Music.app"), S}, I, standard, 2},
        {"staged bundle missing", {I, at(".lirano-mac-update.7F3A/gone/Lirano Music.app")}, I, standard, 2},
        {"staged bundle named differently", {I, at(".lirano-mac-update.7F3A/Lirano Music 1.1.app")}, I, standard, 2},
        {"staging folder without the prefix", {I, at("lirano-mac-update.7F3A/Lirano Music.app")}, I, standard, 2},
        {"staging folder one level deeper", {I, at("update/.lirano-mac-update.7F3A/Lirano Music.app")}, I, standard, 2},
        {"paths in the wrong order", {S, I}, I, standard, 2},
        {"same path twice", {I, I}, I, standard, 2},
        {"overseas edition asked to swap the standard bundle", {I, S}, I, overseas, 2},
        {"standard edition asked to swap the overseas bundle",
         {at(overseas), at(".lirano-mac-update.7F3A/" + overseas)}, at(overseas), standard, 2},
        {"run from a third copy", {I, S}, at("other/Lirano Music.app"), standard, 2},
        {"own bundle gone", {I, S}, at("gone/Lirano Music.app"), standard, 2},
        {"own bundle unknown", {I, S}, std::nullopt, standard, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<fs::path, fs::path>> exchanges;
        SwapContext context;
        context.ownBundle = c.own ? std::optional<fs::path>(*c.own) : std::nullopt;
        context.expectedBundleName = c.edition;
        context.exchange = [&](const fs::path& a, const fs::path& b) -> Status {
            exchanges.emplace_back(a, b);
            return {};
        };
        std::vector<std::string> list{"--swap-application-update"};
        list.insert(list.end(), c.paths.begin(), c.paths.end());

        EXPECT_EQ(swapApplicationUpdate(list, context), c.expected) << c.name;
        if (c.expected == 0) {
            ASSERT_EQ(exchanges.size(), 1u) << c.name;
            EXPECT_EQ(exchanges[0].first, fs::path(c.paths[0])) << c.name;
            EXPECT_EQ(exchanges[0].second, fs::path(c.paths[1])) << c.name;
        } else {
            EXPECT_TRUE(exchanges.empty()) << c.name << ": a refusal must not touch anything";
        }
    }
}

TEST_F(UpdateSwap, FailedExchangeAfterValidationIsThree) {
    SwapContext context;
    context.ownBundle = root / "Lirano Music.app";
    context.expectedBundleName = "Lirano Music.app";
    context.exchange = [](const fs::path&, const fs::path&) -> Status {
        return fail("AtomicExchange", EINVAL, "not supported on this file system");
    };
    EXPECT_EQ(swapApplicationUpdate(
                  {"--swap-application-update", at("Lirano Music.app"), at(".lirano-mac-update.7F3A/Lirano Music.app")},
                  context),
              3);
}

TEST(UpdateSwapContext, RunningProgramUsesThisBuildsEditionAndTheRealExchange) {
    const auto context = SwapContext::forRunningProgram();
    EXPECT_EQ(context.expectedBundleName, LIRANO_BUNDLE_NAME);
    EXPECT_TRUE(context.exchange);
    ASSERT_TRUE(context.ownBundle);
    EXPECT_TRUE(context.ownBundle->is_absolute());
}

}  // namespace
}  // namespace lirano
