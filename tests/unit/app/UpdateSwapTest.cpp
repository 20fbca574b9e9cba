/*
 * Checks the command-line mode that exchanges an installed application bundle with a staged
 * update, through its exit codes: 0 after a swap, 2 for refused arguments, 3 when the exchange
 * itself fails. The fixture lays out real folders, and the tests hand swapApplicationUpdate an
 * argument list plus a SwapContext whose exchange callback they choose: one that records, one that
 * fails, or one that alters the tree and then calls the real exchangeEntries. Validation has to
 * finish before that callback runs, because the callback is where the disk changes. The last test
 * tries the context built for the running program.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "app/UpdateSwap.h"
#include "platform/posix/AtomicExchange.h"
#include "support/Files.h"

namespace lirano {
namespace {

namespace fs = std::filesystem;

// Bundles beside each other in a private folder, as an updater leaves them.
class UpdateSwap : public ::testing::Test {
protected:
    // The root is made canonical because the mode refuses arguments that pass through a link. If
    // the temporary directory were itself reached through one, the accepted cases would be refused
    // for a reason they do not test.
    void SetUp() override {
        auto created = createPrivateWorkFolder(temporaryDirectory(), "swap-test");
        ASSERT_TRUE(created);
        // With a null buffer realpath allocates its result, which is copied into root and then
        // freed.
        char* resolved = ::realpath(created->c_str(), nullptr);
        ASSERT_NE(resolved, nullptr);
        root = resolved;
        std::free(resolved);
        // The near misses exist on disk too, so a staging folder with a wrong name or depth is
        // refused for that and not for being absent. Nothing is created under a "gone" folder,
        // which the missing-bundle cases use.
        for (const char* bundle : {"Lirano Music.app", "Lirano Music Overseas.app", ".lirano-mac-update.7F3A/Lirano Music.app",
                                   ".lirano-mac-update.7F3A/Lirano Music 1.1.app",
                                   ".lirano-mac-update.7F3A/Lirano Music Overseas.app", ".lirano-mac-update./Lirano Music.app",
                                   "lirano-mac-update.7F3A/Lirano Music.app", "update/.lirano-mac-update.7F3A/Lirano Music.app",
                                   "other/Lirano Music.app"})
            fs::create_directories(root / bundle / "Contents" / "MacOS");
        // The link leads back to root, so "link/Lirano Music.app" and "Lirano Music.app" are one
        // bundle under two spellings.
        fs::create_directory_symlink(root, root / "link");
    }
    void TearDown() override { removeQuietly(root); }

    // Joining does not normalise: "./" and "other/../" stay in the returned string, and the dot
    // cases depend on that.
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
        // No value stands for a program that could not tell which bundle it runs from; that must
        // be refused, not skipped.
        std::optional<std::string> own;
        // The name both bundles must carry. The two cross-edition cases give existing, well-placed
        // bundles, so this name is what refuses them.
        std::string edition;
        int expected;
    };
    // An accepted call names the installed bundle first and the staged one second, both in
    // canonical spelling, with the staged one in a prefixed folder directly beside the installed
    // one, and the own bundle is one of the two. The own bundle may be given through a link
    // because it is resolved before the comparison; the same spelling as an argument gives 2.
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
        // Records the pair and reports success without touching the disk, so the cases can share
        // one folder tree and a result of 0 reflects validation alone.
        context.exchange = [&](const fs::path& a, const fs::path& b) -> Status {
            exchanges.emplace_back(a, b);
            return {};
        };
        // The switch itself is the first element, so a valid list has exactly three; "--force"
        // makes a fourth and is refused.
        std::vector<std::string> list{"--swap-application-update"};
        list.insert(list.end(), c.paths.begin(), c.paths.end());

        EXPECT_EQ(swapApplicationUpdate(list, context), c.expected) << c.name;
        if (c.expected == 0) {
            // The size is asserted before indexing, since an empty vector would make the next two
            // lines undefined.
            ASSERT_EQ(exchanges.size(), 1u) << c.name;
            // The order matters as well as the values: the exchange gets the installed path first,
            // just as it was passed in.
            EXPECT_EQ(exchanges[0].first, fs::path(c.paths[0])) << c.name;
            EXPECT_EQ(exchanges[0].second, fs::path(c.paths[1])) << c.name;
        } else {
            EXPECT_TRUE(exchanges.empty()) << c.name << ": a refusal must not touch anything";
        }
    }
}

// Valid arguments with a failing exchange give 3, so a caller can tell a refused request (2) from
// a swap that was tried and did not happen.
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

// A link planted after the paths were checked and before the exchange runs
// (the window another process has to race the swap): the real exchange
// refuses it, the mode ends with 3, and nothing moves.
TEST_F(UpdateSwap, ALinkPlantedAfterValidationMakesTheExchangeFailAndMovesNothing) {
    const fs::path installed = root / "Lirano Music.app";
    const fs::path staging = root / ".lirano-mac-update.7F3A";
    const fs::path staged = staging / "Lirano Music.app";
    // The bundles share a name, so a marker inside each one tells which folder ended up at which
    // path.
    ASSERT_TRUE(writePrivateFile(installed / "Contents" / "marker", "installed"));
    ASSERT_TRUE(writePrivateFile(staged / "Contents" / "marker", "staged"));
    ASSERT_TRUE(writePrivateFile(root / "other" / "Lirano Music.app" / "Contents" / "marker", "elsewhere"));
    const auto marker = [](const fs::path& bundle) { return readWholeFile(bundle / "Contents" / "marker").value_or("<none>"); };

    // Each entry is moved aside and a link to the third copy takes its place.
    struct Case {
        const char* name;
        fs::path entry;
        fs::path target;
    };
    // The first case puts the link in the middle of the staged path, the second at the end of the
    // installed path. Both targets lead to a real bundle, so an exchange that followed links would
    // succeed and move the "elsewhere" marker.
    const Case cases[] = {
        {"the staging folder becomes a link", staging, root / "other"},
        {"the installed bundle becomes a link", installed, root / "other" / "Lirano Music.app"},
    };
    for (const auto& c : cases) {
        SwapContext context;
        context.ownBundle = installed;
        context.expectedBundleName = "Lirano Music.app";
        int exchanges = 0;
        // Being called at all means validation has passed, which makes this the moment to plant
        // the link before handing over to the real exchange.
        context.exchange = [&](const fs::path& a, const fs::path& b) {
            ++exchanges;
            fs::rename(c.entry, root / "aside");
            fs::create_directory_symlink(c.target, c.entry);
            return exchangeEntries(a, b);
        };
        EXPECT_EQ(swapApplicationUpdate({"--swap-application-update", installed.string(), staged.string()}, context),
                  swapExchangeFailed)
            << c.name;
        // One call shows that the paths were accepted and that the failure was not retried.
        EXPECT_EQ(exchanges, 1) << c.name;
        // The planted link and what it points to are as they were.
        EXPECT_EQ(marker(root / "other" / "Lirano Music.app"), "elsewhere") << c.name;
        EXPECT_TRUE(fs::is_symlink(c.entry)) << c.name;
        // Removing the entry deletes the link and not its target. It must go before the rename,
        // because a folder cannot be renamed onto a link, and the layout must be restored before
        // the markers are read and the next case starts.
        fs::remove(c.entry);
        fs::rename(root / "aside", c.entry);
        EXPECT_EQ(marker(installed), "installed") << c.name;
        EXPECT_EQ(marker(staged), "staged") << c.name;
    }
}

TEST(UpdateSwapContext, RunningProgramUsesThisBuildsEditionAndTheRealExchange) {
    const auto context = SwapContext::forRunningProgram();
    // The bundle this build lays out carries the name the mode expects.
    const char* bundleDir = std::getenv("LIRANO_BUNDLE_DIR");
    // The test runner has to set this variable; a null pointer must not reach the fs::path
    // constructor below.
    ASSERT_NE(bundleDir, nullptr);
    EXPECT_EQ(context.expectedBundleName, fs::path(bundleDir).filename().string());
    // This test program lives outside any bundle: its own folder stands for one.
    ASSERT_TRUE(context.ownBundle);
    EXPECT_EQ(*context.ownBundle, fs::read_symlink("/proc/self/exe").parent_path());

    // The exchange swaps two real folders and refuses a link.
    auto created = createPrivateWorkFolder(temporaryDirectory(), "swap-context-test");
    ASSERT_TRUE(created);
    char* resolved = ::realpath(created->c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    const fs::path folder = resolved;
    std::free(resolved);
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    ASSERT_TRUE(writePrivateFile(folder / "a" / "marker", "a"));
    ASSERT_TRUE(writePrivateFile(folder / "b" / "marker", "b"));
    // The link points at b, so following it would swap a and b back and a's marker would read "a"
    // again. The last check expects "b", which shows the refused call moved nothing.
    fs::create_directory_symlink(folder / "b", folder / "link");
    ASSERT_TRUE(context.exchange);
    EXPECT_TRUE(context.exchange(folder / "a", folder / "b"));
    EXPECT_EQ(readWholeFile(folder / "a" / "marker"), std::optional<std::string>("b"));
    EXPECT_FALSE(context.exchange(folder / "a", folder / "link"));
    EXPECT_EQ(readWholeFile(folder / "a" / "marker"), std::optional<std::string>("b"));
    removeQuietly(folder);
}

}  // namespace
}  // namespace lirano
