// The stored per-user microphone consent of the Linux shell.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "support/Files.h"

#ifdef LIRANO_HAVE_GSTREAMER
#include "StoredMicrophoneConsent.h"
#endif

namespace lirano {
namespace {

#ifdef LIRANO_HAVE_GSTREAMER

namespace fs = std::filesystem;
using Consent = MicrophoneAuthorizationStatus;

// Each test gets a store path whose parent folders do not exist yet, so the consent object has to
// create them itself.
class MicrophoneConsentTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto folder = createPrivateWorkFolder(temporaryDirectory(), "consent-test");
        ASSERT_TRUE(folder);
        tmp = *folder;
        store = tmp / "config" / "pro.tamsel.lirano.music" / "microphone-consent.json";
    }
    void TearDown() override { removeQuietly(tmp); }

    // A prompt that holds the question until the test answers it.
    MicrophoneConsentPrompt holdingPrompt() {
        // Refers to the fixture, so the prompt must not outlive the test. A new question replaces
        // the pending answer of the one before.
        return [this](std::function<void(bool)> answer) {
            ++prompts;
            pendingAnswer = std::move(answer);
        };
    }

    fs::path tmp, store;
    int prompts = 0;
    // Empty until a prompt has been shown; calling it plays the user's choice.
    std::function<void(bool)> pendingAnswer;
};

// Goes through a grant and a refusal, since both are decisions that must be stored and not asked
// for again.
TEST_F(MicrophoneConsentTest, AsksOnceAndAnswersFromTheStoreAfterwards) {
    for (bool granted : {true, false}) {
        removeQuietly(store);
        prompts = 0;
        StoredMicrophoneConsent consent(store, holdingPrompt());
        EXPECT_EQ(consent.status(), Consent::NotDetermined);
        std::vector<bool> answers;
        consent.requestAccess([&](bool g) { answers.push_back(g); });
        consent.requestAccess([&](bool g) { answers.push_back(g); });  // while the question is open
        // The second request joins the open question instead of showing another, and neither
        // caller hears anything before the user decides.
        ASSERT_EQ(prompts, 1);
        EXPECT_TRUE(answers.empty());
        // One answer reaches both waiting callers before this call returns.
        pendingAnswer(granted);
        EXPECT_EQ(answers, (std::vector<bool>{granted, granted}));
        const auto decided = granted ? Consent::Authorized : Consent::Denied;
        EXPECT_EQ(consent.status(), decided);

        // The file is for the owner alone, and so is the folder that was created for it.
        struct stat info {};
        ASSERT_EQ(::stat(store.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(store.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        // A later run answers from the file without asking.
        StoredMicrophoneConsent later(store, holdingPrompt());
        EXPECT_EQ(later.status(), decided);
        std::optional<bool> answer;
        // The stored decision is answered during the call itself, so the prompt count stays at 1.
        later.requestAccess([&](bool g) { answer = g; });
        EXPECT_EQ(answer, granted);
        EXPECT_EQ(prompts, 1);
    }
}

// Uninstalling everything forgets the consent: the file and its folder go,
// a file of another name keeps the folder, and the next run asks again.
TEST_F(MicrophoneConsentTest, ForgettingTheDecisionRemovesWhatTheShellStored) {
    // The second round puts a file of the user's beside the store, which must survive along with
    // the folder.
    for (bool othersFile : {false, true}) {
        removeQuietly(store.parent_path());
        prompts = 0;
        StoredMicrophoneConsent consent(store, holdingPrompt());
        consent.requestAccess([](bool) {});
        pendingAnswer(true);
        ASSERT_TRUE(fs::exists(store));
        if (othersFile)
            std::ofstream(store.parent_path() / "notes.txt") << "mine";
        // The result is empty in both rounds, so a folder that stays because of the other file is
        // not reported.
        EXPECT_TRUE(consent.forgetStoredDecision().empty()) << othersFile;
        EXPECT_FALSE(fs::exists(store)) << othersFile;
        EXPECT_EQ(fs::exists(store.parent_path()), othersFile);
        EXPECT_EQ(consent.status(), Consent::NotDetermined) << othersFile;
    }
}

// With a settings callback, opening the settings drops a stored refusal, so the next request asks
// again. A stored grant stays as it is.
TEST_F(MicrophoneConsentTest, OpeningTheSettingsForgetsARefusalOnly) {
    int settingsOpened = 0;
    StoredMicrophoneConsent consent(store, holdingPrompt(), [&] { ++settingsOpened; });
    consent.requestAccess([](bool) {});
    pendingAnswer(false);
    consent.openSettings();
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(consent.status(), Consent::NotDetermined);
    EXPECT_FALSE(fs::exists(store));
    consent.requestAccess([](bool) {});
    // The count of 2 shows that the refusal was really forgotten and not just hidden from
    // status().
    EXPECT_EQ(prompts, 2);
    pendingAnswer(true);
    consent.openSettings();
    EXPECT_EQ(consent.status(), Consent::Authorized);
}

// No settings callback is given here, so openSettings() itself turns the refusal into a stored
// grant.
TEST_F(MicrophoneConsentTest, WithoutDesktopSettingsTheAlertAllowsTheMicrophoneItself) {
    StoredMicrophoneConsent consent(store, holdingPrompt());
    EXPECT_EQ(consent.refusalRemedy(), MicrophoneRefusalRemedy::AllowInAlert);
    consent.requestAccess([](bool) {});
    pendingAnswer(false);
    ASSERT_EQ(consent.status(), Consent::Denied);
    // The user chose "Allow" in the alert that explained the refusal.
    consent.openSettings();
    EXPECT_EQ(consent.status(), Consent::Authorized);
    // A second object reads the store anew, which proves that the grant reached the file and not
    // only the first object's memory.
    EXPECT_EQ(StoredMicrophoneConsent(store, holdingPrompt()).status(), Consent::Authorized) << "the consent was not stored";
    std::optional<bool> answer;
    consent.requestAccess([&](bool g) { answer = g; });
    EXPECT_EQ(answer, true);
    // Only the first request showed a prompt; the later grant came without one.
    EXPECT_EQ(prompts, 1);

    int opened = 0;
    EXPECT_EQ(StoredMicrophoneConsent(store, holdingPrompt(), [&] { ++opened; }).refusalRemedy(),
              MicrophoneRefusalRemedy::OpenSystemSettings);
}

// Each case leaves something at the store's path that must not be read as a decision, even where
// its text says granted.
TEST_F(MicrophoneConsentTest, AnUntrustworthyStoreCountsAsNeverAsked) {
    const std::string valid = R"({"schema":"music.microphone-consent/v1","granted":true})";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Some cases differ from a valid store in one point only: the trailing blanks keep the JSON
    // valid but make it too long, and the link leads to valid text but is no regular file.
    const Case cases[] = {
        {"not JSON", [&] { ASSERT_TRUE(writePrivateFile(store, "granted")); }},
        {"wrong schema", [&] { ASSERT_TRUE(writePrivateFile(store, R"({"schema":"music.other/v1","granted":true})")); }},
        {"granted not a boolean", [&] { ASSERT_TRUE(writePrivateFile(store, R"({"schema":"music.microphone-consent/v1","granted":1})")); }},
        {"too large", [&] { ASSERT_TRUE(writePrivateFile(store, valid + std::string(5000, ' '))); }},
        {"a symbolic link", [&] {
             ASSERT_TRUE(writePrivateFile(tmp / "elsewhere.json", valid));
             fs::create_symlink(tmp / "elsewhere.json", store);
         }},
        {"a folder", [&] { fs::create_directory(store); }},
    };
    for (const auto& c : cases) {
        // Removes the whole folder, so no case sees what the one before it left.
        removeQuietly(store.parent_path());
        ASSERT_TRUE(createPrivateDirectories(store.parent_path()));
        c.arrange();
        StoredMicrophoneConsent consent(store, holdingPrompt());
        EXPECT_EQ(consent.status(), Consent::NotDetermined) << c.name;
    }
    // The counter-check: the same valid text in a plain private file is accepted, so the cases
    // above fail for their own reasons and not because the text is wrong.
    removeQuietly(store.parent_path());
    ASSERT_TRUE(createPrivateDirectories(store.parent_path()));
    ASSERT_TRUE(writePrivateFile(store, valid));
    EXPECT_EQ(StoredMicrophoneConsent(store, holdingPrompt()).status(), Consent::Authorized);
}

// With no way to ask, the request is answered with a refusal at once. Nothing is stored, so a
// later run that has a prompt can still ask.
TEST_F(MicrophoneConsentTest, WithoutAPromptNothingIsGrantedOrStored) {
    StoredMicrophoneConsent consent(store, nullptr);
    std::optional<bool> answer;
    consent.requestAccess([&](bool g) { answer = g; });
    EXPECT_EQ(answer, false);
    EXPECT_EQ(consent.status(), Consent::NotDetermined);
    EXPECT_FALSE(fs::exists(store));
}

// Compares only the last two parts of the path, so the test does not depend on where the user's
// configuration folder lies.
TEST(MicrophoneConsentLocation, LivesInTheUsersConfigurationFolder) {
    const auto location = StoredMicrophoneConsent::defaultLocation();
    EXPECT_EQ(location.filename(), "microphone-consent.json");
    EXPECT_EQ(location.parent_path().filename(), LIRANO_BUNDLE_IDENTIFIER);
}

#endif  // LIRANO_HAVE_GSTREAMER

}  // namespace
}  // namespace lirano
