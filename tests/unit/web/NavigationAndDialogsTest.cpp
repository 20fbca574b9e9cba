/*
 * Checks what the web host decides when a page navigates, asks for a window, starts a download,
 * raises a dialog, picks files or wants the microphone. The navigation tests pass a hand-built
 * action or response to web(), compare the returned policy, and then look at the addresses the
 * fake workspace opened and the loads the web view recorded. The dialog tests call delegate() with
 * a frame and a completion callback, answer through the alert or panel fakes, and inspect what
 * reached the callback. In both groups the outcome depends on whether the address or the asking
 * frame belongs to the local origin.
 */
#include "WebHostFixture.h"

namespace lirano::testing {
namespace {

class Navigation : public WebHostTest {};

// The defaults describe a clicked link in a local frame, so a test names only what differs. The
// target frame is set to the local one here, and a test that needs a request without a target must
// reset it afterwards.
NavigationAction action(std::optional<std::string> address, NavigationType type = NavigationType::LinkActivated,
                        std::optional<FrameInfo> source = localFrame(), bool download = false) {
    NavigationAction a;
    // Without an address the url member stays unset, which is how the "no URL" cases are built.
    if (address)
        a.url = url(*address);
    a.sourceFrame = source;
    a.targetFrame = localFrame();
    a.navigationType = type;
    a.shouldPerformDownload = download;
    return a;
}

TEST_F(Navigation, ActionsStayOnTheLocalOriginAndOnlyClickedPublicLinksLeave) {
    const std::string blob = "blob:" + kOrigin + "/6a1f8c1e-0d4a-4b6e-9c7f-2a1b3c4d5e6f";
    struct Case {
        const char* label;
        NavigationAction action;
        NavigationPolicy policy;
        // Kept apart from the policy because Cancel covers two outcomes: a link dropped
        // altogether, and a link stopped in the web view but opened by the system.
        bool handedToSystem;
    };
    // Several rows miss the local origin by a single part: https on port 18431, http on port
    // 18432, or the name localhost in place of 127.0.0.1. None of them counts as local, and only
    // the clicked https one goes to the system, as an ordinary public link. The example.com https
    // rows share a scheme and host and vary the navigation type, showing that a script, form or
    // reload is dropped where a click is handed over.
    const Case cases[] = {
        {"same-origin link", action(kOrigin + "/works/1"), NavigationPolicy::Allow, false},
        {"same-origin script", action(kOrigin + "/", NavigationType::Other), NavigationPolicy::Allow, false},
        {"download attribute", action(kOrigin + "/api/file", NavigationType::LinkActivated, localFrame(), true),
         NavigationPolicy::Download, false},
        {"clicked https", action("https://example.com/help"), NavigationPolicy::Cancel, true},
        {"clicked mailto", action("mailto:help@example.com"), NavigationPolicy::Cancel, true},
        {"clicked http elsewhere", action("http://example.com/"), NavigationPolicy::Cancel, false},
        {"clicked https on the local host and port", action("https://127.0.0.1:18431/"), NavigationPolicy::Cancel, true},
        {"script to https", action("https://example.com/", NavigationType::Other), NavigationPolicy::Cancel, false},
        {"form to https", action("https://example.com/", NavigationType::FormSubmitted), NavigationPolicy::Cancel, false},
        {"reload of https", action("https://example.com/", NavigationType::Reload), NavigationPolicy::Cancel, false},
        {"clicked ftp", action("ftp://example.com/a"), NavigationPolicy::Cancel, false},
        {"clicked javascript", action("javascript:alert(1)"), NavigationPolicy::Cancel, false},
        {"clicked file", action("file:///etc/passwd"), NavigationPolicy::Cancel, false},
        {"other port", action("http://127.0.0.1:18432/"), NavigationPolicy::Cancel, false},
        {"no URL", action(std::nullopt), NavigationPolicy::Cancel, false},
        {"local blob", action(blob, NavigationType::Other), NavigationPolicy::Download, false},
        {"local blob from a foreign frame", action(blob, NavigationType::Other, frameAt("http", "127.0.0.1", 9000)),
         NavigationPolicy::Cancel, false},
        {"local blob from an unknown frame", action(blob, NavigationType::Other, std::nullopt), NavigationPolicy::Cancel, false},
        {"blob of another port", action("blob:http://127.0.0.1:18432/6a1f8c1e-0d4a-4b6e-9c7f-2a1b3c4d5e6f"),
         NavigationPolicy::Cancel, false},
        {"blob of another host", action("blob:http://localhost:18431/x"), NavigationPolicy::Cancel, false},
    };
    for (const auto& c : cases) {
        // The rows share one shell, so the list of opened addresses keeps growing. Counting before
        // and after isolates a row: the mailto row starts at 1 and must end at 2, while a plain
        // Cancel must leave the count as it was.
        const auto opened = shell.fakes.workspace.openedUrls.size();
        EXPECT_EQ(web().navigationAction(c.action), c.policy) << c.label;
        EXPECT_EQ(shell.fakes.workspace.openedUrls.size(), opened + (c.handedToSystem ? 1 : 0)) << c.label;
        if (c.handedToSystem) {
            EXPECT_EQ(shell.fakes.workspace.openedUrls.back(), c.action.url->text()) << c.label;
        }
    }
    // The decision is delivered through the returned policy alone; even the allowed rows must not
    // make the host start a load of its own.
    EXPECT_TRUE(web().loads.empty());
}

TEST_F(Navigation, BeforeTheOriginIsKnownOnlyClickedPublicLinksDoAnything) {
    // With the origin cleared there is nothing to compare an address with, so even kOrigin
    // addresses stop counting as local.
    StateForTests::write(app().connection).origin.reset();
    EXPECT_EQ(web().navigationAction(action(kOrigin + "/")), NavigationPolicy::Cancel);
    EXPECT_EQ(web().navigationAction(action("blob:" + kOrigin + "/x", NavigationType::Other)), NavigationPolicy::Cancel);
    // A type that can be shown does not rescue the response; the address has to be recognised as
    // local first.
    EXPECT_EQ(web().navigationResponse({url(kOrigin + "/"), "text/html", true, true}), NavigationPolicy::Cancel);
    EXPECT_EQ(web().navigationAction(action("https://example.com/")), NavigationPolicy::Cancel);
    // The single entry also proves that the clicked kOrigin link above was not handed to the
    // system.
    EXPECT_EQ(shell.fakes.workspace.openedUrls, std::vector<std::string>{"https://example.com/"});
}

TEST_F(Navigation, ResponsesShowOrDownloadOnlyLocalContent) {
    struct Case {
        const char* label;
        std::optional<std::string> address;
        bool canShow;
        NavigationPolicy policy;
    };
    // Whether the type can be shown matters only once the address is local: false gives Download
    // for the local archive but Cancel for the foreign one. A local blob that can be shown is
    // allowed as a response, whereas the same kind of address as a navigation action becomes a
    // download.
    const Case cases[] = {
        {"page", kOrigin + "/works", true, NavigationPolicy::Allow},
        {"archive", kOrigin + "/api/export.zip", false, NavigationPolicy::Download},
        {"local blob", "blob:" + kOrigin + "/x", true, NavigationPolicy::Allow},
        {"local blob of an unknown type", "blob:" + kOrigin + "/x", false, NavigationPolicy::Download},
        {"foreign page", "https://example.com/", true, NavigationPolicy::Cancel},
        {"foreign archive", "http://127.0.0.1:9/a.zip", false, NavigationPolicy::Cancel},
        {"no URL", std::nullopt, true, NavigationPolicy::Cancel},
    };
    for (const auto& c : cases) {
        NavigationResponse response;
        if (c.address)
            response.url = url(*c.address);
        response.canShowMIMEType = c.canShow;
        EXPECT_EQ(web().navigationResponse(response), c.policy) << c.label;
    }
}

TEST_F(Navigation, NewWindowRequestsNeverOpenAWindow) {
    auto request = [](std::optional<std::string> address, bool targetFrame) {
        NavigationAction a = action(std::move(address));
        // An unset target frame marks a request that would need a new window; with a target, the
        // request belongs to a frame that exists already.
        if (!targetFrame)
            a.targetFrame.reset();
        return a;
    };
    // A local address without a target frame is loaded in the web view that is already there.
    web().newWindow(request(kOrigin + "/works/2", false));
    ASSERT_EQ(web().loads.size(), 1u);
    EXPECT_EQ(web().loads[0].url.text(), kOrigin + "/works/2");

    // Of these five, only the https link without a target frame has an effect, and that is one
    // address for the system. The two requests with a target frame are ignored even though their
    // addresses would otherwise be loaded or opened, and the ftp and missing addresses are
    // dropped.
    web().newWindow(request("https://example.com/docs", false));
    web().newWindow(request("ftp://example.com/", false));
    web().newWindow(request(kOrigin + "/in-frame", true));
    web().newWindow(request("https://example.com/in-frame", true));
    web().newWindow(request(std::nullopt, false));
    EXPECT_EQ(web().loads.size(), 1u);
    EXPECT_EQ(shell.fakes.workspace.openedUrls, std::vector<std::string>{"https://example.com/docs"});
    // Still the one web view the shell began with, after all six requests.
    EXPECT_EQ(shell.fakes.ui.webViews.size(), 1u);
}

TEST_F(Navigation, DownloadsThatBeginAsNavigationsGetTheApplicationAsDelegate) {
    auto download = std::make_shared<FakeWebDownload>(url(kOrigin + "/api/file"));
    delegate().didBecomeDownload(download);
    // A delegate must be attached during the call itself, and the download must be left running
    // rather than cancelled.
    EXPECT_NE(download->delegate(), nullptr);
    EXPECT_EQ(download->cancels, 0);
}

class Dialogs : public WebHostTest {};

TEST_F(Dialogs, ForeignFramesGetTheRefusingAnswersWithoutADialog) {
    // Uses the local host with port 18432, so the port alone is enough to make a frame foreign.
    const FrameInfo foreign = frameAt("http", "127.0.0.1", 18432);
    bool alerted = false;
    std::optional<bool> confirmed;
    // The outer optional tells whether the callback ran at all, the inner one is the answer it
    // carried. This keeps "answered with nothing" distinct from "never answered", which a single
    // optional would merge.
    std::optional<std::optional<std::string>> prompted;
    std::optional<std::optional<std::vector<std::filesystem::path>>> picked;
    std::optional<MediaCapturePermission> permission;
    delegate().runJavaScriptAlert("hi", foreign, [&] { alerted = true; });
    delegate().runJavaScriptConfirm("sure?", foreign, [&](bool answer) { confirmed = answer; });
    delegate().runJavaScriptTextInput("name?", std::string("x"), foreign, [&](std::optional<std::string> text) { prompted = text; });
    delegate().runOpenPanel({true, true}, foreign, [&](auto files) { picked = files; });
    delegate().requestMediaCapturePermission(foreign.securityOrigin, foreign, MediaCaptureType::Microphone,
                                             [&](MediaCapturePermission p) { permission = p; });
    // The answers are read straight after the calls, with no alert response and no drain(), so a
    // refusal has to arrive before the delegate method returns.
    EXPECT_TRUE(alerted);
    EXPECT_EQ(confirmed, false);
    ASSERT_TRUE(prompted);
    EXPECT_EQ(*prompted, std::nullopt);
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, std::nullopt);
    EXPECT_EQ(permission, MediaCapturePermission::Deny);
    EXPECT_TRUE(alerts().shown.empty());
    EXPECT_TRUE(panels().openPanels.empty());
}

TEST_F(Dialogs, AlertIsASheetWithTheBrandAndThePageTextCut) {
    std::string message;
    // The character takes three bytes in UTF-8, so the message is 4100 characters or 12300 bytes.
    // The expected 12000 bytes show that the limit is 4000 characters, not bytes; a cut at byte
    // 4000 would fall inside a character, as 4000 is not a multiple of 3.
    for (int i = 0; i < 4100; ++i)
        message += "歌";
    bool done = false;
    delegate().runJavaScriptAlert(message, localFrame(false), [&] { done = true; });
    ASSERT_EQ(alerts().shown.size(), 1u);
    const AlertSpec& spec = alerts().shown[0].spec;
    EXPECT_EQ(spec.messageText, "Lirano Music");
    EXPECT_EQ(spec.informativeText.size(), 4000u * 3);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // shown text is an unaltered prefix of the message.
    EXPECT_EQ(message.rfind(spec.informativeText, 0), 0u);
    EXPECT_EQ(spec.buttons, std::vector<std::string>{"好"});
    EXPECT_EQ(spec.presentation, AlertPresentation::Sheet);
    EXPECT_EQ(spec.sheetWindow, shell.fakes.ui.window());
    EXPECT_FALSE(done);  // until the user dismisses it
    alerts().respond({kAlertFirstButtonReturn, ""});
    EXPECT_TRUE(done);
}

TEST_F(Dialogs, ConfirmIsTrueOnlyForTheFirstButton) {
    // The third response, 0, matches neither button and must count as a refusal, so the code may
    // not treat "not the second button" as consent.
    const std::pair<int, bool> cases[] = {{kAlertFirstButtonReturn, true}, {kAlertFirstButtonReturn + 1, false}, {0, false}};
    for (const auto& [response, expected] : cases) {
        std::optional<bool> answer;
        delegate().runJavaScriptConfirm("Delete?", localFrame(), [&](bool a) { answer = a; });
        EXPECT_EQ(alerts().shown.back().spec.buttons, (std::vector<std::string>{"确认", "取消"}));
        EXPECT_EQ(alerts().shown.back().spec.informativeText, "Delete?");
        alerts().respond({response, ""});
        EXPECT_EQ(answer, expected) << response;
    }
}

TEST_F(Dialogs, PromptPresetsTheFieldAndAnswersItsTextOnlyWhenConfirmed) {
    std::optional<std::optional<std::string>> answer;
    delegate().runJavaScriptTextInput("Title?", std::string("Untitled"), localFrame(),
                                      [&](std::optional<std::string> text) { answer = text; });
    const auto& field = alerts().shown.back().spec.textField;
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text, "Untitled");
    EXPECT_EQ(field->width, 320);
    EXPECT_EQ(field->height, 24);
    // The fake hands back the field's text along with the button, and that text is what the page
    // receives.
    alerts().respond({kAlertFirstButtonReturn, "Untitled"});
    EXPECT_EQ(answer, std::optional<std::optional<std::string>>(std::string("Untitled")));

    // Cleared so that an answer left from the previous prompt cannot satisfy the next check.
    answer.reset();
    delegate().runJavaScriptTextInput("Title?", std::nullopt, localFrame(), [&](std::optional<std::string> text) { answer = text; });
    // A prompt without a default still gets a text field, just an empty one.
    EXPECT_EQ(alerts().shown.back().spec.textField->text, "");
    alerts().respond({kAlertFirstButtonReturn, ""});
    EXPECT_EQ(answer, std::optional<std::optional<std::string>>(std::string()));  // a confirmed empty text is a text

    answer.reset();
    delegate().runJavaScriptTextInput("Title?", std::string("Draft"), localFrame(), [&](std::optional<std::string> text) { answer = text; });
    // Text is supplied with the second button on purpose: "typed" must be discarded and the page
    // given no text, not an empty one.
    alerts().respond({kAlertFirstButtonReturn + 1, "typed"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(Dialogs, FilePickerFollowsTheInputsAllowances) {
    for (const auto& parameters : {OpenPanelParameters{false, false}, OpenPanelParameters{false, true},
                                   OpenPanelParameters{true, false}}) {
        // The fake panel takes its result from this script, so the entry has to be queued before
        // the picker is opened.
        panels().openScript.push_back(std::vector<std::filesystem::path>{"/home/u/a.wav"});
        std::optional<std::optional<std::vector<std::filesystem::path>>> picked;
        delegate().runOpenPanel(parameters, localFrame(), [&](auto files) { picked = files; });
        // The panel's spec and the picked files are looked at only after pending work has run,
        // unlike the refusal of a foreign frame, which is immediate.
        drain();
        const OpenPanelSpec& spec = panels().openPanels.back();
        EXPECT_TRUE(spec.canChooseFiles);
        EXPECT_EQ(spec.canChooseDirectories, parameters.allowsDirectories);
        EXPECT_EQ(spec.allowsMultipleSelection, parameters.allowsMultipleSelection);
        EXPECT_FALSE(spec.canCreateDirectories);
        // Both layers are checked before the double dereference below: the callback ran, and it
        // carried files.
        ASSERT_TRUE(picked && *picked);
        EXPECT_EQ(**picked, std::vector<std::filesystem::path>{"/home/u/a.wav"});
    }
    // An empty entry plays a cancelled panel; the callback must still run, with no list rather
    // than an empty one.
    panels().openScript.push_back(std::nullopt);
    std::optional<std::optional<std::vector<std::filesystem::path>>> cancelled;
    delegate().runOpenPanel({}, localFrame(), [&](auto files) { cancelled = files; });
    drain();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, std::nullopt);
}

TEST_F(Dialogs, OnlyTheMicrophoneFromTheWorkspaceReachesTheSystemPrompt) {
    struct Case {
        FrameInfo frame;
        MediaCaptureType type;
        MediaCapturePermission expected;
    };
    // Even the accepted rows yield Prompt, never an outright grant, so the user is still asked. A
    // request for camera and microphone together is denied as a whole instead of being narrowed to
    // the microphone. The last row differs from the local origin in its scheme only.
    const Case cases[] = {
        {localFrame(), MediaCaptureType::Microphone, MediaCapturePermission::Prompt},
        {localFrame(false), MediaCaptureType::Microphone, MediaCapturePermission::Prompt},
        {localFrame(), MediaCaptureType::Camera, MediaCapturePermission::Deny},
        {localFrame(), MediaCaptureType::CameraAndMicrophone, MediaCapturePermission::Deny},
        {frameAt("https", "127.0.0.1", 18431), MediaCaptureType::Microphone, MediaCapturePermission::Deny},
    };
    for (const auto& c : cases) {
        std::optional<MediaCapturePermission> decided;
        delegate().requestMediaCapturePermission(c.frame.securityOrigin, c.frame, c.type,
                                                 [&](MediaCapturePermission p) { decided = p; });
        EXPECT_EQ(decided, c.expected);
    }
}

// Translations are a shell option passed to the base constructor, so a test that needs them
// requires a fixture of its own.
class EnglishDialogs : public WebHostTest {
protected:
    EnglishDialogs() : WebHostTest(ShellOptions{.translations = true}) {}
};

TEST_F(EnglishDialogs, ButtonsFollowTheSwitchedInterfaceLanguage) {
    // The locale message has to come before the dialogs, since the button titles are expected in
    // the language in force when a dialog is raised. The tests above, which post no locale, see
    // the Chinese titles.
    post("liranoInterfaceLocale", "en");
    delegate().runJavaScriptAlert("a", localFrame(), [] {});
    EXPECT_EQ(alerts().shown.back().spec.buttons, std::vector<std::string>{"OK"});
    delegate().runJavaScriptConfirm("b", localFrame(), [](bool) {});
    EXPECT_EQ(alerts().shown.back().spec.buttons, (std::vector<std::string>{"Confirm", "Cancel"}));
}

}  // namespace
}  // namespace lirano::testing
