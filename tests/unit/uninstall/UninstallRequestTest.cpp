/*
 * Follows an uninstall from the request body to the receipt, one step at a time. The body is
 * parsed into two choices and the build's profile is checked; the choices then become the
 * arguments and environment of the removal process, whose exit status and messages are judged.
 * UninstallAttempt ties the last two steps together, because the container handed to the process
 * is the one its report must name. Only the profile checks use the disk, and no process is
 * started.
 */
#include <gtest/gtest.h>

#include "FakeServices.h"
#include "support/Files.h"
#include "uninstall/UninstallRequest.h"

namespace lirano {
namespace {

// Takes Json rather than bool and text, so that a case can put a number, a null or a wrong type
// into any of the four members.
Json body(Json confirmed, Json models, Json personal, Json typed) {
    return Json{{"confirmed", confirmed}, {"remove_models", models}, {"remove_personal_data", personal},
                {"delete_confirmation", typed}};
}

TEST(UninstallBody, AcceptsExactlyTheFourKeysWithAMatchingConfirmation) {
    struct Case {
        const char* name;
        Json body;
        // Empty means that the body must be refused.
        std::optional<std::pair<bool, bool>> accepted;  // (models, personal)
    };
    // This body and the next start from the values of the accepted "models only" case, so the
    // extra or missing key is the only reason left to refuse them.
    Json fifth = body(true, true, false, "");
    fifth["extra"] = 1;
    Json missing = body(true, true, false, "");
    missing.erase("delete_confirmation");
    // Types are strict: 1 and "true" do not count as true. The confirmation has to fit in both
    // directions, "DELETE" with personal removal and empty text without it, and it is compared
    // exactly, so lower case or a trailing blank fails.
    const Case cases[] = {
        {"keep everything", body(true, false, false, ""), std::pair{false, false}},
        {"models only", body(true, true, false, ""), std::pair{true, false}},
        {"personal data only", body(true, false, true, "DELETE"), std::pair{false, true}},
        {"both", body(true, true, true, "DELETE"), std::pair{true, true}},
        {"fifth key", fifth, std::nullopt},
        {"no delete_confirmation", missing, std::nullopt},
        {"not confirmed", body(false, true, false, ""), std::nullopt},
        {"confirmed as number", body(1, true, false, ""), std::nullopt},
        {"confirmed as text", body("true", true, false, ""), std::nullopt},
        {"models as number", body(true, 1, false, ""), std::nullopt},
        {"personal as null", body(true, true, nullptr, ""), std::nullopt},
        {"DELETE without personal removal", body(true, false, false, "DELETE"), std::nullopt},
        {"lower-case delete", body(true, false, true, "delete"), std::nullopt},
        {"padded DELETE", body(true, false, true, "DELETE "), std::nullopt},
        {"empty confirmation for personal removal", body(true, false, true, ""), std::nullopt},
        {"confirmation as bool", body(true, false, true, true), std::nullopt},
        {"array body", Json::array({true, false, false, ""}), std::nullopt},
        {"empty object", Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseUninstallBody(c.body);
        // Stops on a mismatch, because the branch below reads c.accepted whenever the body was
        // parsed, and reading an empty optional is undefined.
        ASSERT_EQ(parsed.has_value(), c.accepted.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(parsed->removeModels, c.accepted->first) << c.name;
            EXPECT_EQ(parsed->removePersonalData, c.accepted->second) << c.name;
        } else {
            // Each refusal carries the same domain, code and text, whichever member was wrong.
            EXPECT_EQ(parsed.error().domain, "LiranoUninstall") << c.name;
            EXPECT_EQ(parsed.error().code, 1) << c.name;
            EXPECT_EQ(parsed.error().description, "请在已安装的 Mac 版本中确认卸载选项。") << c.name;
        }
    }
}

// Gives each test a resources folder of its own, in which desktop.json can be rewritten or left
// out.
class ProfileFolder : public ::testing::Test {
protected:
    void SetUp() override { folder_ = *createPrivateWorkFolder(temporaryDirectory(), "uninstall-profile"); }
    void TearDown() override { removeQuietly(folder_); }
    std::filesystem::path folder_;
};

TEST_F(ProfileFolder, OnlyAnInstalledNonPrototypeWebsiteBuildPasses) {
    // The channel must be exactly "website". Only a boolean true in prototype refuses the build,
    // so "yes" and 1 pass. An array, a broken object and an empty file are refused through the
    // ordinary error result.
    const std::pair<const char*, bool> cases[] = {
        {R"({"channel":"website"})", true},
        {R"({"channel":"website","prototype":false})", true},
        {R"({"channel":"website","prototype":"yes"})", true},
        {R"({"channel":"website","prototype":1})", true},
        {R"({"channel":"website","prototype":true})", false},
        {R"({"channel":"store"})", false},
        {R"({"channel":"Website"})", false},
        {R"({})", false},
        {R"(["website"])", false},
        {R"({"channel":"website")", false},
        {"", false},
    };
    for (const auto& [profile, passes] : cases) {
        // The same file is overwritten for each row, so a failed write has to stop the test;
        // otherwise the check would judge the profile of the row before.
        ASSERT_TRUE(writePrivateFile(folder_ / "desktop.json", profile));
        const auto checked = checkUninstallProfile(folder_);
        EXPECT_EQ(checked.has_value(), passes) << profile;
        if (!checked) {
            EXPECT_EQ(checked.error().code, 1);
        }
    }
    // What remains are the cases with no profile to read: no file in the folder, no folder at that
    // path, and no resources folder known at all.
    std::filesystem::remove(folder_ / "desktop.json");
    EXPECT_FALSE(checkUninstallProfile(folder_));
    EXPECT_FALSE(checkUninstallProfile(folder_ / "missing"));
    EXPECT_FALSE(checkUninstallProfile(std::nullopt));
}

TEST(UninstallProcess, CarriesTheFlagsInOrderTheSixVariablesAndTheContainerOfTheNormalRuns) {
    testing::FakeSystemInfo system;
    // The variables are picked by name, not copied as a whole. PATH, HOME, LANG and USER go
    // through; the other three must not, since NODE_OPTIONS and LD_PRELOAD would change how the
    // process starts.
    system.variables = {{"PATH", "/usr/bin"}, {"HOME", "/home/u"}, {"LANG", "zh_CN.UTF-8"}, {"USER", "u"},
                        {"NODE_OPTIONS", "--require /tmp/evil.js"}, {"LD_PRELOAD", "/tmp/evil.so"},
                        {"LIRANO_DESKTOP_OWNER_PID", "1"}};
    struct Case {
        UninstallRequest request;
        std::vector<std::string> flags;
    };
    // The first two flags are there for each request. The typed word follows personal removal
    // only, and the process gets it from the boolean choice, as the request does not keep the
    // text. In the initialiser the first value is models and the second personal data.
    const Case cases[] = {
        {{false, false}, {"--remove-program", "--confirmed"}},
        {{true, false}, {"--remove-program", "--confirmed", "--remove-models"}},
        {{false, true}, {"--remove-program", "--confirmed", "--remove-personal-data", "--delete-confirmation", "DELETE"}},
        {{true, true},
         {"--remove-program", "--confirmed", "--remove-models", "--remove-personal-data", "--delete-confirmation", "DELETE"}},
    };
    for (const auto& c : cases) {
        // The path holds a blank and characters outside ASCII, which must arrive unchanged and
        // without quoting.
        const UninstallAttempt attempt{c.request, "/home/u/数据 目录", BundleRemoval::Trash};
        const auto spec = uninstallProcessSpec("/rt/bin/node", "/app/Contents/Resources", attempt, system, "/tmp/w/operation.log");
        EXPECT_EQ(spec.executable, "/rt/bin/node");
        // The entry script comes first, then the resources folder as its own first argument, then
        // the flags. Comparing whole vectors also checks the order.
        std::vector<std::string> expected{"/app/Contents/Resources/desktop-entry.mjs", "/app/Contents/Resources"};
        expected.insert(expected.end(), c.flags.begin(), c.flags.end());
        EXPECT_EQ(spec.arguments, expected);
        // Whole maps are compared, so one variable too many fails as surely as one missing.
        const std::map<std::string, std::string> environment{{"PATH", "/usr/bin"},
                                                             {"HOME", "/home/u"},
                                                             {"LANG", "zh_CN.UTF-8"},
                                                             {"USER", "u"},
                                                             {"LIRANO_DESKTOP_CONTAINER", "/home/u/数据 目录"}};
        EXPECT_EQ(spec.environment, environment);  // TMPDIR and LOGNAME are absent, so simply left out
        EXPECT_EQ(spec.standardOutput.kind, OutputKind::File);
        EXPECT_EQ(spec.standardOutput.file, "/tmp/w/operation.log");
        // With standard error discarded, the log holds standard output alone, and error text
        // cannot break into a status line.
        EXPECT_EQ(spec.standardError.kind, OutputKind::Null);
    }
    // Without a container the normal runs get none either, and neither does this one.
    const auto bare = uninstallProcessSpec("/rt/bin/node", "/app/Contents/Resources", UninstallAttempt{}, system, "/tmp/w/operation.log");
    EXPECT_EQ(bare.environment->count("LIRANO_DESKTOP_CONTAINER"), 0u);
}

TEST(UninstallJudgement, SucceedsOnlyOnAZeroExitWithAReportMatchingTheRequest) {
    // Varies the two preserved members and keeps the place of the run correct. A null leaves the
    // member out of the report, which is how the missing member case is made.
    const auto uninstalled = [](Json personal, Json models) {
        Json m{{"type", "uninstalled"}, {"container", "/home/u/.local/share"}, {"data_root_found", true}};
        if (!personal.is_null())
            m["personal_data_preserved"] = personal;
        if (!models.is_null())
            m["models_preserved"] = models;
        return m;
    };
    const Json error{{"type", "error"}, {"message", "模型目录被占用。"}};
    const Json errorWithoutText{{"type", "error"}, {"message", 5}};
    // The counterpart for the place of the run: both preserved members stay false, as the attempt
    // named both needs, while container and data_root_found vary. Null again leaves a member out.
    const auto acting = [&](Json container, Json found) {
        Json m = uninstalled(false, false);
        m.erase("container");
        m.erase("data_root_found");
        if (!container.is_null())
            m["container"] = container;
        if (!found.is_null())
            m["data_root_found"] = found;
        return m;
    };
    const UninstallAttempt both{{true, true}, "/home/u/.local/share", BundleRemoval::Trash};
    // Personal data goes and models stay, so a matching report would be uninstalled(false, true).
    // The two cases that use this attempt each get one of those members wrong.
    const UninstallAttempt personalOnly{{false, true}, "/home/u/.local/share", BundleRemoval::Trash};
    const UninstallAttempt keepAll{{false, false}, "/home/u/.local/share", BundleRemoval::Trash};
    const UninstallAttempt noContainer{{true, true}, std::nullopt, BundleRemoval::Trash};
    struct Case {
        const char* name;
        int status;
        std::vector<Json> messages;
        UninstallAttempt attempt;
        // Empty means success; otherwise this is the text the user gets to see.
        std::optional<std::string> failure;
    };
    const std::string generic = kUninstallGenericFailure;
    // A failed run shows the text of its last error message, or the generic text if that message
    // has none; an earlier error is not used instead. A report after the error does not hide it.
    // Containers are compared as paths, not as text: a trailing slash or a dot makes no
    // difference, while share2 and share/x are other places although both begin with the expected
    // path. With no container given, the report need not name one, but the data root must still be
    // found.
    const Case cases[] = {
        {"matching report", 0, {uninstalled(false, false)}, both, std::nullopt},
        {"matching keep-all report", 0, {uninstalled(true, true)}, keepAll, std::nullopt},
        {"personal data said kept although removal was asked", 0, {uninstalled(true, true)}, personalOnly, generic},
        {"models said removed although kept", 0, {uninstalled(false, false)}, personalOnly, generic},
        {"missing member", 0, {uninstalled(false, nullptr)}, both, generic},
        {"non-boolean member", 0, {uninstalled(false, "false")}, both, generic},
        {"no report", 0, {}, both, generic},
        {"last of two reports counts (bad last)", 0, {uninstalled(false, false), uninstalled(true, true)}, both, generic},
        {"last of two reports counts (good last)", 0, {uninstalled(true, true), uninstalled(false, false)}, both, std::nullopt},
        {"non-zero exit with error text", 1, {error}, both, "模型目录被占用。"},
        {"non-zero exit despite a matching report", 1, {uninstalled(false, false)}, both, generic},
        {"killed by a signal", 137, {uninstalled(false, false)}, both, generic},
        {"error without string message", 1, {errorWithoutText}, both, generic},
        {"last error wins", 1, {Json{{"type", "error"}, {"message", "first"}}, error}, both, "模型目录被占用。"},
        {"a later message without text hides the earlier text", 1, {error, errorWithoutText}, both, generic},
        {"mismatched report shows the error line", 0, {error, uninstalled(true, true)}, both, "模型目录被占用。"},
        // Where the run acted: exactly the container the normal runs use, with the data root in it.
        {"the same container spelt with a trailing slash", 0, {acting("/home/u/.local/share/", true)}, both, std::nullopt},
        {"the same container spelt with a dot", 0, {acting("/home/u/./.local/share", true)}, both, std::nullopt},
        {"the default folder while the user's data is elsewhere", 0, {acting("/home/u/.local/share2", true)}, both, generic},
        {"a container inside the one given", 0, {acting("/home/u/.local/share/x", true)}, both, generic},
        {"no data root in the container", 0, {acting("/home/u/.local/share", false)}, both, generic},
        {"no word on the data root", 0, {acting("/home/u/.local/share", nullptr)}, both, generic},
        {"no word on the container", 0, {acting(nullptr, true)}, both, generic},
        {"a container that is not a text", 0, {acting(7, true)}, both, generic},
        {"an empty container", 0, {acting("", true)}, both, generic},
        {"no container given: only the data root must be found", 0, {acting(nullptr, true)}, noContainer, std::nullopt},
        {"no container given and no data root found", 0, {acting(nullptr, false)}, noContainer, generic},
    };
    for (const auto& c : cases)
        EXPECT_EQ(judgeUninstall(c.status, c.messages, c.attempt), c.failure) << c.name;
}

TEST(UninstallReceipt, HasEveryMemberSortedAndCompact) {
    // Counted from the epoch, this is 1800000000.25 seconds, the started_at expected below.
    const TimePoint started{std::chrono::milliseconds(1'800'000'000'250)};
    // Adds 12.345999 seconds. finished_at keeps the microseconds and ends in 12.595999, while
    // elapsed_ms is cut to 12345; rounding would give 12346.
    const TimePoint finished = started + std::chrono::microseconds(12'345'999);
    // The request removes models and keeps personal data. The receipt repeats the first choice but
    // turns the second round, so preserve_personal_data is true here.
    const auto receipt = uninstallReceipt(started, finished, BundleOutcome::Trashed, {true, false});
    EXPECT_EQ(compactJson(receipt),
              R"({"elapsed_ms":12345,"finished_at":1800000012.595999,"preserve_personal_data":true,)"
              R"("remove_models":true,"runtime_cache_removed":true,"schema":"music.native-uninstall/v1",)"
              R"("started_at":1800000000.25,"status":"uninstalled"})");
    // The outcome for the bundle decides more than the status: when the Trash refuses it,
    // runtime_cache_removed is false as well. The opposite request shows that both choices are
    // carried over and not fixed.
    const auto pending = uninstallReceipt(started, finished, BundleOutcome::TrashRefused, {false, true});
    EXPECT_EQ(pending["status"], "application_icon_pending");
    EXPECT_EQ(pending["remove_models"], false);
    EXPECT_EQ(pending["runtime_cache_removed"], false);
    EXPECT_EQ(pending["preserve_personal_data"], false);
    // A bundle left to the package manager has a status of its own, apart from the pending one.
    EXPECT_EQ(uninstallReceipt(started, finished, BundleOutcome::LeftToPackageManager, {false, true})["status"], "system_package");
}

TEST(UninstallErrors, CodesWithoutTextGetTheGenericDescription) {
    // The apostrophe is the typographic one, not the ASCII sign, and the code appears inside the
    // sentence.
    EXPECT_EQ(uninstallError(3).description, "The operation couldn’t be completed. (LiranoUninstall error 3.)");
    EXPECT_EQ(uninstallError(2).code, 2);
}

}  // namespace
}  // namespace lirano
