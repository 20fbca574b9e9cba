/*
 * Posts script messages to a fake web view as a page would and checks the replies together with
 * what the application did: language, menus, panels, alerts, files and threads. The first tests
 * cover which frames and bodies a channel admits. The export tests drive a transfer through start,
 * chunks and finish, then answer the fake save panel and, where one appears, the replace question.
 * A finish that opens the panel has no reply yet, so those tests answer the panel and drain before
 * they look at the last reply. The last tests read labels from the page and check when the
 * caller's fallback is used instead.
 */
#include "WebHostFixture.h"

#include <sys/stat.h>

#include "support/Base64.h"
#include "support/Files.h"
#include "support/Sha256.h"
#include "uninstall/UninstallRequest.h"
#include "web/ExportTransfer.h"
#include "web/PageMessageBytes.h"
#include "ThreadCount.h"

namespace lirano::testing {
namespace {

// The expected refusals are spelled out here, so a change of wording in the application fails
// these tests. A sender the channel does not accept and a body of the wrong shape get the same
// text, which is why the tests vary one of the two at a time.
constexpr const char* kSaveRefused = "不允许此来源保存文件。";
constexpr const char* kCaptureRefused = "只允许当前本机窗口采集音色。";
constexpr const char* kUninstallRefused = "只允许当前本机主窗口确认卸载。";

// With the shipped translations table, so "en" is a language the switch can
// take and only the sender's trust decides whether it does.
class Channels : public WebHostTest {
protected:
    Channels() : WebHostTest(ShellOptions{.translations = true}) {}
    std::optional<std::string> errorOf(const std::vector<ScriptReplyValue>& replies) { return only(replies).error; }
};

// Every channel's rule for every kind of sender.
TEST_F(Channels, EachChannelTrustsOnlyItsFrames) {
    // The flag `trusted` is about the origin alone. Whether the frame is the main one is read from
    // the frame itself, because the save channel ignores that difference and the other three
    // depend on it.
    struct Sender {
        const char* label;
        FrameInfo frame;
        bool trusted;
    };
    const Sender senders[] = {
        {"local main frame", localFrame(true), true},
        {"local subframe", localFrame(false), true},
        {"other port", frameAt("http", "127.0.0.1", 18432), false},
        {"other host", frameAt("http", "localhost", 18431), false},
        {"other scheme", frameAt("https", "127.0.0.1", 18431), false},
        {"host with a space", frameAt("http", "127.0.0.1 ", 18431), false},
        {"opaque", frameAt("", "", 0), false},
    };
    for (const auto& s : senders) {
        // The save channel takes trusted subframes too; the unknown id shows the body reached the transfer rules.
        auto save = errorOf(post("liranoSave", Json{{"op", "cancel"}, {"id", "unknown"}}, s.frame));
        EXPECT_EQ(save, std::optional<std::string>(s.trusted ? kExportRefusedText : kSaveRefused)) << s.label;

        // For the local subframe this is false although the row is trusted: it may save, but
        // uninstall, capture and the language switch treat it like a foreign sender.
        const bool mainOnly = s.trusted && s.frame.isMainFrame;
        // A trusted main frame reaches the uninstall's own checks, which answer in their words.
        EXPECT_EQ(errorOf(post("liranoUninstall", Json::object(), s.frame)),
                  std::optional<std::string>(mainOnly ? kUninstallRefusal : kUninstallRefused))
            << s.label;

        // The recorder answers from its own queue; wait for that one reply.
        const auto before = web().replies.size();
        // The message is posted directly because this reply may come later, through the main
        // queue. The number of replies taken beforehand is what tells the new reply from older
        // ones.
        web().postMessage(ScriptMessage{"liranoCapture", Json{{"op", "stop"}, {"id", "x"}}, s.frame});
        ASSERT_TRUE(shell.fakes.mainQueue.runUntil([&] { return web().replies.size() > before; })) << s.label;
        drain();
        // The drain before this line lets a second reply show up, so the check also catches a
        // message that is answered twice.
        ASSERT_EQ(web().replies.size(), before + 1) << s.label;
        // The check compares two truths rather than two texts: the refusal must appear exactly
        // when the sender is not a trusted main frame. What the recorder itself answers to the
        // unknown id is left open.
        EXPECT_EQ(web().replies.back().error == std::optional<std::string>(kCaptureRefused), !mainOnly) << s.label;

        // Only a trusted main frame switches the language; every sender gets the same empty reply.
        ASSERT_EQ(app().interfaceCopy.locale(), "zh-CN") << s.label;
        // The count is read again in each pass, so menus installed by the switch back to Chinese
        // at the end of the previous pass do not enter the comparison.
        const auto menus = shell.fakes.ui.menusFake.installed.size();
        auto locale = only(post("liranoInterfaceLocale", "en", s.frame));
        EXPECT_FALSE(locale.result) << s.label;
        EXPECT_FALSE(locale.error) << s.label;
        EXPECT_EQ(app().interfaceCopy.locale(), mainOnly ? "en" : "zh-CN") << s.label;
        EXPECT_EQ(shell.fakes.ui.menusFake.installed.size(), menus + (mainOnly ? 1 : 0)) << s.label;
        // Puts the language back for the next sender. Without it the assertion on "zh-CN" would
        // stop the test in the pass after the local main frame, which is the one that switches to
        // "en".
        app().switchInterfaceLocale("zh-CN");
    }
}

TEST_F(Channels, BeforeTheOriginIsKnownEveryChannelRefuses) {
    // With no origin recorded there is nothing to compare a frame with, and the channels must then
    // refuse rather than accept.
    StateForTests::write(app().connection).origin.reset();
    // Guards the meaning of the language check below: "en" can be loaded, so a locale that stays
    // "zh-CN" is due to the absent origin and not to an absent translation.
    ASSERT_TRUE(app().interfaceCopy.hasLocale("en"));
    EXPECT_EQ(errorOf(post("liranoSave", Json{{"op", "start"}})), std::optional<std::string>(kSaveRefused));
    EXPECT_EQ(errorOf(post("liranoUninstall", Json::object())), std::optional<std::string>(kUninstallRefused));
    EXPECT_EQ(errorOf(post("liranoCapture", Json{{"op", "stop"}})), std::optional<std::string>(kCaptureRefused));
    const auto menus = shell.fakes.ui.menusFake.installed.size();
    auto locale = only(post("liranoInterfaceLocale", "en"));
    EXPECT_FALSE(locale.result || locale.error);
    EXPECT_EQ(app().interfaceCopy.locale(), "zh-CN");
    EXPECT_EQ(shell.fakes.ui.menusFake.installed.size(), menus);
    // The refused stop must not have created the recorder as a side effect. An accepted stop does
    // create it, as the capture test further down shows.
    EXPECT_FALSE(app().voice->voiceRecorder);
}

// The sender is the same default frame throughout, so the refusal comes from the body. A save body
// needs an object whose `op` is a text: a missing `op`, the number 3, null, an array and the bare
// text "start" all fail that. An object with a text `op` gets past this point and meets the
// transfer rules, which answer with kExportRefusedText.
TEST_F(Channels, BodiesOfTheWrongShapeAreRefusedWithTheChannelsText) {
    struct Case {
        const char* channel;
        Json body;
        const char* error;
    };
    const Case cases[] = {
        {"liranoSave", Json::object(), kSaveRefused},
        {"liranoSave", Json{{"id", "x"}}, kSaveRefused},
        {"liranoSave", Json{{"op", 3}}, kSaveRefused},
        {"liranoSave", Json{{"op", nullptr}}, kSaveRefused},
        {"liranoSave", Json::array({"op", "start"}), kSaveRefused},
        {"liranoSave", "start", kSaveRefused},
        {"liranoUninstall", "confirm", kUninstallRefused},
        {"liranoUninstall", Json::array(), kUninstallRefused},
        {"liranoUninstall", 1, kUninstallRefused},
        {"liranoCapture", "start", kCaptureRefused},
        {"liranoCapture", Json::array({"start"}), kCaptureRefused},
        {"liranoCapture", nullptr, kCaptureRefused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(post(c.channel, c.body)), std::optional<std::string>(c.error)) << c.channel << " " << c.body.dump();
}

TEST_F(Channels, StartingACaptureNeedsTheActiveApplicationOtherOperationsDoNot) {
    // The frame stays acceptable in this test and just the application's active state changes, so
    // the refusals below come from that state.
    shell.fakes.workspace.active = false;
    EXPECT_EQ(errorOf(post("liranoCapture", Json{{"op", "start"}, {"id", "A"}})), std::optional<std::string>(kCaptureRefused));
    EXPECT_FALSE(app().voice->voiceRecorder);
    // The first test posts the same empty object from the local main frame and gets
    // kUninstallRefusal, the answer of the uninstall's own checks. The sender text here shows that
    // an inactive application is turned away before those checks.
    EXPECT_EQ(errorOf(post("liranoUninstall", Json::object())), std::optional<std::string>(kUninstallRefused));
    const auto before = web().replies.size();
    web().postMessage(ScriptMessage{"liranoCapture", Json{{"op", "stop"}, {"id", "A"}}, localFrame()});
    // The recorder exists as soon as the message is posted, before the main queue has run. That
    // sets an accepted stop apart from the refused start above, which left it empty.
    EXPECT_TRUE(app().voice->voiceRecorder);
    ASSERT_TRUE(shell.fakes.mainQueue.runUntil([&] { return web().replies.size() > before; }));
    // The reply may still be an error, since no capture "A" was started. What matters is that it
    // is not the channel's refusal.
    EXPECT_NE(web().replies.back().error, std::optional<std::string>(kCaptureRefused));
}

TEST_F(Channels, AnAcceptedUninstallRepliesThatItStarted) {
    // The file is written before the message is posted, and the test stops if that fails, so a
    // later mismatch in the reply is not caused by a missing file.
    ASSERT_TRUE(writePrivateFile(shell.resources / "desktop.json", R"({"channel":"website","prototype":false})"));
    auto reply = only(post("liranoUninstall", Json{{"confirmed", true}, {"remove_models", false},
                                                    {"remove_personal_data", false}, {"delete_confirmation", ""}}));
    EXPECT_EQ(reply.result, (Json{{"started", true}}));
    EXPECT_FALSE(reply.error);
}

TEST_F(Channels, LanguageSwitchChangesOnlyForAKnownOtherLanguage) {
    const auto menus = shell.fakes.ui.menusFake.installed.size();
    // The four bodies are the language already in use, a language without a table, a number and an
    // object. A real switch gets the same empty reply, so the reply cannot show that nothing
    // happened; the number of installed menus after the loop does.
    for (const Json& body : {Json(app().interfaceCopy.locale()), Json("xx-YY"), Json(5), Json::object()}) {
        auto reply = only(post("liranoInterfaceLocale", body));
        EXPECT_FALSE(reply.result || reply.error) << body.dump();
    }
    EXPECT_EQ(shell.fakes.ui.menusFake.installed.size(), menus);
}

class TranslatedChannels : public WebHostTest {
protected:
    TranslatedChannels() : WebHostTest(ShellOptions{.translations = true}) {}
};

TEST_F(TranslatedChannels, SwitchingLanguageRebuildsMenusScreenAndTitle) {
    const auto menus = shell.fakes.ui.menusFake.installed.size();
    const auto renders = shell.surface().renders.size();
    // A wrong title is planted first. Otherwise the title check at the end could pass although the
    // switch never set the title.
    shell.fakes.ui.window()->currentTitle = "stale";
    auto reply = only(post("liranoInterfaceLocale", "en"));
    EXPECT_FALSE(reply.result || reply.error);
    EXPECT_EQ(app().interfaceCopy.locale(), "en");
    ASSERT_EQ(shell.fakes.ui.menusFake.installed.size(), menus + 1);
    EXPECT_EQ(shell.fakes.ui.menusFake.current().menus.at(1).title, "Edit");
    // At least one further render is required, not an exact number, so the switch may render more
    // than once. The menus, by contrast, must be installed exactly once.
    EXPECT_GT(shell.surface().renders.size(), renders);
    EXPECT_EQ(shell.fakes.ui.window()->title(), app().interfaceCopy.brand());
}

// ---- Export save through the channel ----------------------------------------

// The channel and the sender are judged before a body is read: a sender a
// channel refuses whatever it sends is answered from that alone, and an
// admitted one may bring only the channel's budget.
TEST_F(Channels, SendersAreJudgedBeforeTheirBodies) {
    struct Case {
        const char* channel;
        FrameInfo frame;
        // An empty optional means the sender is admitted. It differs from `nothing`, which is a
        // refusal whose reply has neither result nor error, as the language channel gives.
        std::optional<ScriptReplyValue> refusal;
        // The largest body in bytes an admitted sender may bring. In rows with a refusal, this and
        // `oversized` are not compared.
        std::size_t budget;
        ScriptReplyValue oversized;
    };
    const FrameInfo sandboxed = frameAt("", "", 0, false);
    const ScriptReplyValue nothing{};
    const ScriptReplyValue save{std::nullopt, std::string(kSaveRefused)};
    const ScriptReplyValue capture{std::nullopt, std::string(kCaptureRefused)};
    const ScriptReplyValue uninstall{std::nullopt, std::string(kUninstallRefused)};
    const ScriptReplyValue exportRefused{std::nullopt, std::string(kExportRefusedText)};
    const ScriptReplyValue songbook{std::nullopt, std::string("请选择此窗口已准备好的本机分享文件。")};
    // The reply for an oversized body is not always the sender refusal: an admitted save sender
    // gets kExportRefusedText, while a refused one gets the save channel's own text. The local
    // subframe is admitted to the save channel and refused by the language and uninstall channels.
    const Case cases[] = {
        {"liranoInterfaceLocale", sandboxed, nothing, 4096, nothing},
        {"liranoInterfaceLocale", localFrame(false), nothing, 4096, nothing},
        {"liranoInterfaceLocale", localFrame(true), std::nullopt, 4096, nothing},
        {"liranoCapture", sandboxed, capture, 16384, capture},
        {"liranoCapture", localFrame(true), std::nullopt, 16384, capture},
        {"liranoUninstall", localFrame(false), uninstall, 16384, uninstall},
        {"liranoUninstall", localFrame(true), std::nullopt, 16384, uninstall},
        {"liranoSave", sandboxed, save, 1048576, save},
        {"liranoSave", frameAt("http", "127.0.0.1", 18432), save, 1048576, save},
        {"liranoSave", localFrame(false), std::nullopt, 1048576, exportRefused},
        {"liranoSongbook", sandboxed, songbook, 131072, songbook},
        {"liranoSongbook", localFrame(true), std::nullopt, 131072, songbook},
    };
    // Both halves of a reply are compared, so a refusal that also carried a result would not count
    // as equal.
    auto same = [](const ScriptReplyValue& a, const ScriptReplyValue& b) { return a.result == b.result && a.error == b.error; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + (c.refusal ? " refused" : " admitted"));
        const auto admission = delegate().admitScriptMessage(c.channel, c.frame);
        ASSERT_EQ(admission.refusal.has_value(), c.refusal.has_value());
        if (c.refusal) {
            EXPECT_TRUE(same(*admission.refusal, *c.refusal));
        } else {
            EXPECT_EQ(admission.bodyBytes, c.budget);
            EXPECT_TRUE(same(admission.oversized, c.oversized));
        }
    }
    // A refused sender's bytes are never read: a large Uint8Array from a
    // sandboxed frame gets the refusal as a small body would.
    const Json large = Json::binary(Json::binary_t::container_type(1 << 20, 7), kTypedArrayBytes);
    auto reply = only(post("liranoInterfaceLocale", large, sandboxed));
    EXPECT_FALSE(reply.result || reply.error);
    EXPECT_EQ(only(post("liranoSave", Json{{"op", "start"}, {"name", large}}, sandboxed)).error,
              std::optional<std::string>(kSaveRefused));
}

// Wraps the steps of one transfer. The size and hash are announced by `start`, the content follows
// through `send`, and `finish` leads to the save panel once everything has arrived. The id from
// `start` links the steps and is also the key in the application's map of exports.
class ExportSave : public WebHostTest {
protected:
    explicit ExportSave(ShellOptions options = {}) : WebHostTest(std::move(options)) {}

    // The announced size and hash come from the same content the test will send, so the transfer
    // can be verified. A refused start is recorded as a failure and gives an empty id, which lets
    // the test go on to its next check.
    std::string start(const std::string& content, const std::string& name = "Song.mp3") {
        auto reply = only(post("liranoSave", Json{{"op", "start"}, {"name", name},
                                                  {"bytes", content.size()}, {"sha256", Sha256::hexOf(content)}}));
        EXPECT_TRUE(reply.result) << reply.error.value_or("");
        return reply.result ? reply.result->at("id").get<std::string>() : std::string();
    }
    // Chunks go out in order, 262144 bytes at a time, with the last one shorter: 600000 bytes make
    // offsets 0, 262144 and 524288, the last carrying 75712 bytes. They are posted from a local
    // subframe while start and finish use the default frame, so one transfer may be fed by
    // different trusted frames. Empty content sends no chunk.
    void send(const std::string& id, const std::string& content) {
        for (std::size_t offset = 0; offset < content.size(); offset += 262144) {
            auto reply = only(post("liranoSave", Json{{"op", "chunk"}, {"id", id}, {"offset", offset},
                                                      {"data", base64Encode(content.substr(offset, 262144))}},
                                   localFrame(false)));
            EXPECT_TRUE(reply.result) << reply.error.value_or("");
        }
    }
    // The replies are returned unchecked, because a finish that opens the panel produces none
    // until the panel is answered.
    std::vector<ScriptReplyValue> finish(const std::string& id) { return post("liranoSave", Json{{"op", "finish"}, {"id", id}}); }
    // The lookup throws once the transfer has left the map. Tests that check the folder's removal
    // therefore fetch the path while the transfer is still open.
    std::filesystem::path stagingFolder(const std::string& id) { return app().exportSave->exports.at(id)->file.parent_path(); }
    // May be called repeatedly in a test, since creating a folder that already exists is not an
    // error.
    std::filesystem::path downloads() {
        auto folder = shell.root / "Music";
        std::filesystem::create_directories(folder);
        return folder;
    }
};

TEST_F(ExportSave, AVerifiedExportReplacesTheChosenFileAndTheStagingGoes) {
    // The pattern runs through many byte values, zero among them, and spans three chunks, so a
    // lost byte, a cut at a zero or chunks joined wrongly would change the file.
    std::string content(600000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const auto destination = downloads() / "Song.mp3";
    ASSERT_TRUE(writePrivateFile(destination, "older"));
    // The announced name has a folder in front. The panel must suggest just "Song.mp3", so the
    // page cannot choose the folder through the name.
    const std::string id = start(content, "albums/Song.mp3");
    send(id, content);
    const auto staging = stagingFolder(id);

    auto replies = finish(id);
    EXPECT_TRUE(replies.empty());  // the answer waits for the panel
    ASSERT_EQ(panels().savePanels.size(), 1u);
    const SavePanelSpec& spec = panels().savePanels[0];
    EXPECT_EQ(spec.title, "保存文件");
    EXPECT_EQ(spec.suggestedName, "Song.mp3");
    EXPECT_EQ(spec.allowedTypes, (std::vector<FileType>{{"audio/mpeg", "mp3"}}));
    // The page was asked for its label first.
    ASSERT_FALSE(web().evaluations.empty());
    EXPECT_EQ(web().evaluations.back().script, "[document.documentElement.getAttribute('data-native-save-file')]");

    const auto before = web().replies.size();
    // A plain path stands for a name the panel has already cleared with the user, so the older
    // file is replaced without a further question.
    panels().respondToSave(destination);
    drain();
    ASSERT_EQ(web().replies.size(), before + 1);
    EXPECT_EQ(web().replies.back().result,
              (Json{{"saved", true}, {"bytes", content.size()}, {"sha256", Sha256::hexOf(content)}}));
    EXPECT_EQ(readWholeFile(destination), content);
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_TRUE(app().exportSave->exports.empty());
    // The destination must be the only entry in its folder: no temporary or backup file may stay
    // behind beside it.
    for (const auto& entry : std::filesystem::directory_iterator(destination.parent_path()))
        EXPECT_EQ(entry.path(), destination);
}

TEST_F(ExportSave, CancellingThePanelEndsTheTransfer) {
    const std::string id = start("abc", "Take.wav");
    send(id, "abc");
    const auto staging = stagingFolder(id);
    finish(id);
    EXPECT_EQ(panels().savePanels.back().allowedTypes, (std::vector<FileType>{{"audio/wav", "wav"}}));
    // An empty destination is the panel's cancel. The page gets a result saying so, not an error,
    // and the staging folder goes as it does after a save.
    panels().respondToSave(std::nullopt);
    drain();
    EXPECT_EQ(web().replies.back().result, (Json{{"cancelled", true}}));
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_TRUE(app().exportSave->exports.empty());
}

TEST_F(ExportSave, AFailedSaveRepliesItsTextAndTheTransferIsOver) {
    const std::string id = start("abc", "Work.amss");
    send(id, "abc");
    finish(id);
    EXPECT_TRUE(panels().savePanels.back().allowedTypes.empty());  // no known type: unrestricted
    // The Music folder exists but "missing-folder" does not, so the file cannot be written there.
    // The save does not create the folder.
    panels().respondToSave(downloads() / "missing-folder" / "Work.amss");
    drain();
    EXPECT_EQ(web().replies.back().error, std::optional<std::string>(kExportSaveFailedText));
    // The transfer is dropped although nothing was saved, so this id cannot be finished a second
    // time.
    EXPECT_TRUE(app().exportSave->exports.empty());
}

TEST_F(ExportSave, RefusalsKeepTheTransferAndOtherTransfersGoOnDuringThePanel) {
    const std::string first = start("first");
    send(first, "first");
    const std::string second = start("second!");
    finish(first);
    // While the first one's panel is open, the second transfer is served.
    EXPECT_EQ(only(post("liranoSave", Json{{"op", "finish"}, {"id", second}})).error,
              std::optional<std::string>(kExportRefusedText));
    send(second, "second!");
    // The data is valid base64 for "a", but all seven bytes are already there and offset 0 has
    // been passed. Content once received cannot be written over.
    EXPECT_EQ(only(post("liranoSave", Json{{"op", "chunk"}, {"id", second}, {"offset", 0}, {"data", "YQ=="}})).error,
              std::optional<std::string>(kExportRefusedText));
    panels().respondToSave(downloads() / "first.mp3");
    drain();
    EXPECT_EQ(readWholeFile(downloads() / "first.mp3"), "first");
    // Saving the first transfer removes that one alone. The second went through two refusals and
    // is still open.
    EXPECT_EQ(app().exportSave->exports.count(second), 1u);
    EXPECT_EQ(app().exportSave->exports.count(first), 0u);
}

TEST_F(ExportSave, ThePagesLabelTitlesThePanelAndAnotherOriginGetsTheFallback) {
    // The page answers with an array of one text, matching the single attribute the save asks for.
    web().scriptAnswer = [](const std::string&) { return Result<Json>(Json::array({"导出作品"})); };
    std::string id = start("abc");
    send(id, "abc");
    finish(id);
    EXPECT_EQ(panels().savePanels.back().title, "导出作品");
    panels().respondToSave(std::nullopt);
    drain();

    // Now the view shows another origin. The messages are still accepted because a message is
    // judged by the frame it carries, while the label is judged by the address of the view.
    web().currentUrl = url("https://example.com/");
    const auto evaluations = web().evaluations.size();
    id = start("abc");
    send(id, "abc");
    finish(id);
    EXPECT_EQ(panels().savePanels.back().title, "保存文件");
    // The number of scripts is unchanged, so the foreign page was not even asked; its answer was
    // not merely thrown away.
    EXPECT_EQ(web().evaluations.size(), evaluations);
}

TEST_F(ExportSave, AnApplicationGoneBeforeThePanelClosesRepliesThatItClosed) {
    const std::string id = start("abc");
    send(id, "abc");
    finish(id);
    // The view is fetched before the application is reset, because its replies are still read
    // after the application is gone.
    auto view = shell.fakes.ui.webViews.back();
    // The panel is open at this point and outlives the application. Its late answer must still
    // settle the pending reply and must not write the file.
    shell.app.reset();
    panels().respondToSave(downloads() / "late.mp3");
    drain();
    EXPECT_EQ(view->replies.back().error, std::optional<std::string>(kApplicationClosedText));
    EXPECT_FALSE(std::filesystem::exists(downloads() / "late.mp3"));
}

// This binary value carries no subtype, unlike the one marked with kTypedArrayBytes in the
// admission test above. It stands for base64 text that was already decoded.
Json bytesValue(std::string_view bytes) { return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end())); }

// The window hands a chunk's canonical base64 text over as its bytes.
TEST_F(ExportSave, ChunksThatArriveAsBytesAreSavedExactly) {
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 11 + (i >> 10));
    const std::string id = start(content, "Bytes.wav");
    for (std::size_t offset = 0; offset < content.size(); offset += 262144) {
        auto reply = only(post("liranoSave", Json{{"op", "chunk"}, {"id", id}, {"offset", offset},
                                                  {"data", bytesValue(content.substr(offset, 262144))}}));
        // The reply gives the running total, not the size of the chunk. For 300000 bytes it is
        // 262144 after the first chunk and 300000 after the second, where the plain sum 524288 is
        // capped by the content's size.
        EXPECT_EQ(reply.result, (Json{{"received", std::min(offset + 262144, content.size())}}));
    }
    finish(id);
    panels().respondToSave(downloads() / "Bytes.wav");
    drain();
    EXPECT_EQ(web().replies.back().result,
              (Json{{"saved", true}, {"bytes", content.size()}, {"sha256", Sha256::hexOf(content)}}));
    EXPECT_EQ(readWholeFile(downloads() / "Bytes.wav"), content);
}

// Bytes stand for their base64 text everywhere else: an `op` that came as
// bytes is still a text, so the body reaches the transfer rules.
TEST_F(ExportSave, BytesAnywhereElseAreReadAsTheirText) {
    const std::string id = start("abc");
    // These 768 bytes stand for 1024 characters of base64, a text that names no operation. The
    // answer is therefore the transfer rules' refusal; an `op` that is not a text, such as 3,
    // would get the channel's kSaveRefused.
    const std::string op(768, '\x5a');
    EXPECT_EQ(only(post("liranoSave", Json{{"op", bytesValue(op)}, {"id", id}})).error,
              std::optional<std::string>(kExportRefusedText));
    // The id as bytes is the id's text, which no transfer has.
    EXPECT_EQ(only(post("liranoSave", Json{{"op", "cancel"}, {"id", bytesValue(std::string(40, 'i'))}})).error,
              std::optional<std::string>(kExportRefusedText));
    // Neither refused message touched the transfer that was really open.
    EXPECT_EQ(app().exportSave->exports.count(id), 1u);
}

// A page that goes (its web process ended, or the main frame committed a
// new document: a reload, a navigation away) takes its open transfers with
// it at once, staging and all, and the next page of the local origin is
// told once; a transfer at its save panel is the user's and is still saved.
TEST_F(ExportSave, APageThatGoesDiscardsItsOpenTransfersAndTheNextPageLearnsOfThem) {
    struct Ending {
        const char* label;
        std::function<void(FakeWebView&)> end;
    };
    const Ending endings[] = {
        {"web process end", [](FakeWebView& view) { view.terminateContentProcess(); }},
        {"new document", [](FakeWebView& view) { view.commitLoad(); }},
    };
    // Sent once the page's own load event has passed, where it listens.
    static const std::string prefix = "(()=>{const send=()=>{window.dispatchEvent(new CustomEvent('lirano:export-interrupted',{detail:";
    static const std::string suffix = "}))};if(document.readyState==='complete')send();else window.addEventListener('load',send,{once:true});})()";
    // Picks out the scripts that announce an interruption and parses the detail between the fixed
    // beginning and end. The length is checked first, so that beginning and end cannot overlap and
    // the subtraction cannot wrap below zero.
    auto interruptions = [&] {
        std::vector<Json> details;
        for (const auto& evaluation : web().evaluations) {
            const std::string& script = evaluation.script;
            if (script.rfind(prefix, 0) == 0 && script.size() > prefix.size() + suffix.size() &&
                script.compare(script.size() - suffix.size(), suffix.size(), suffix) == 0)
                details.push_back(Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size())));
        }
        return details;
    };
    StateForTests::write(app().connection).lifecycleAttached = true;
    web().finishLoad();
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.label);
        // Drops the notices of the previous pass, so that the counts of one below refer to this
        // ending alone.
        web().evaluations.clear();
        // Only the first 262144 of 300000 bytes are sent for this transfer, so it is still open
        // when the page goes, while the one named `saving` is already at its panel.
        const std::string content(300000, 'w');
        const std::string saving = start("saved", "Saved.wav");
        send(saving, "saved");
        finish(saving);
        const std::string open = start(content);
        send(open, content.substr(0, 262144));
        const auto staging = stagingFolder(open);

        ending.end(web());
        EXPECT_EQ(app().exportSave->exports.count(open), 0u);
        EXPECT_FALSE(std::filesystem::exists(staging));
        EXPECT_EQ(app().exportSave->exports.count(saving), 1u) << "the panel's transfer is the user's now";
        EXPECT_TRUE(interruptions().empty()) << "no page is there to hear it";

        web().finishLoad();
        drain();
        const auto told = interruptions();
        ASSERT_EQ(told.size(), 1u);
        // The notice names just the discarded transfer. The one at the panel must be absent, since
        // its file is still going to be saved.
        EXPECT_EQ(told[0], (Json{{"ids", Json::array({open})}, {"message", kExportInterruptedText}}));
        // The two-transfer limit counts only what is still open.
        const std::string next = start("next");
        EXPECT_FALSE(next.empty());
        panels().respondToSave(downloads() / "Saved.wav");
        drain();
        EXPECT_EQ(readWholeFile(downloads() / "Saved.wav"), "saved");
        // Cancels the extra transfer so the map is empty at the end of the pass, and the next
        // ending starts without leftovers.
        EXPECT_EQ(only(post("liranoSave", Json{{"op", "cancel"}, {"id", next}})).result, (Json{{"cancelled", true}}));
        // A further load with nothing newly discarded must not repeat the notice.
        web().finishLoad();
        EXPECT_EQ(interruptions().size(), 1u) << "told once";
        EXPECT_TRUE(app().exportSave->exports.empty());
    }
}

// The application's end while a transfer's hash is behind: its staging
// folder goes and its thread ends; so does the thread of a record that
// simply goes away with the application.
TEST_F(ExportSave, TheApplicationsEndWhileTheHashIsBehindLeavesNoStagingAndNoThread) {
    const auto threads = threadsOfThisProcess;
    const auto before = threads();
    // Exactly three full chunks, which is the number of waiting pieces expected below once the
    // hash is paused.
    const std::string content(3 * 262144, 'x');
    const std::string ended = start(content);
    const std::string dropped = start(content);
    // Kept apart from its record, because the record is gone by the time the test asks whether the
    // hash's thread still runs.
    auto hash = app().exportSave->exports.at(ended)->hash;
    const auto staging = stagingFolder(ended);
    // Pausing before the chunks are sent keeps the hash behind for certain, rather than leaving it
    // to how fast the thread happens to be.
    hash->pause();
    // This hash is not kept in a local, which would hold on to it after its record is erased and
    // so spoil the thread count.
    app().exportSave->exports.at(dropped)->hash->pause();
    for (const auto& id : {ended, dropped})
        for (std::size_t offset = 0; offset < content.size(); offset += 262144)
            post("liranoSave", Json{{"op", "chunk"}, {"id", id}, {"offset", offset}, {"data", bytesValue(content.substr(offset, 262144))}});
    EXPECT_EQ(hash->waiting(), 3u);
    EXPECT_EQ(threads(), before + 2);

    // The record is removed directly, with no cancel or finish. Its thread must still end, even
    // with work waiting, and the count falls from two above the start to one.
    StateForTests::write(app().exportSave).exports.erase(dropped);
    EXPECT_EQ(threadsOnceDownTo(before + 1), before + 1);

    app().applicationWillTerminate();
    EXPECT_TRUE(app().exportSave->exports.empty());
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_FALSE(hash->threadRunning());
    EXPECT_EQ(threadsOnceDownTo(before), before);
}

// The panel added the extension after the user confirmed "Take": the file
// that has the final name was never offered for replacing.
TEST_F(ExportSave, AFileThePanelNeverAskedAboutIsReplacedOnlyAfterTheQuestion) {
    const auto destination = downloads() / "Take.wav";
    struct Case {
        const char* label;
        std::optional<int> button;  // nothing: the question is dismissed
        bool replaced;
    } cases[] = {{"cancel", 0, false}, {"dismissed", std::nullopt, false}, {"replace", 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(writePrivateFile(destination, "the user's take"));
        ::chmod(destination.c_str(), 0640);
        const std::string id = start("new take", "Take.wav");
        send(id, "new take");
        finish(id);
        const auto before = web().replies.size();
        const auto shown = alerts().shown.size();
        // The destination exists, but the panel reports that the user was not asked about
        // replacing it. That combination is what brings up the question.
        panels().respondToSave(SaveDestination{destination, ReplaceExisting::No});
        drain();
        ASSERT_EQ(alerts().shown.size(), shown + 1);
        const AlertSpec& question = alerts().shown.back().spec;
        EXPECT_EQ(question.messageText, "“Take.wav”已存在。要替换它吗？");
        EXPECT_EQ(question.informativeText, "替换后，原文件的内容将被新文件覆盖。");
        EXPECT_EQ(question.buttons, (std::vector<std::string>{"取消", "替换"}));
        EXPECT_EQ(question.presentation, AlertPresentation::Sheet);
        EXPECT_EQ(web().replies.size(), before) << "the reply waits for the answer";
        // The buttons are counted from kAlertFirstButtonReturn: cancel adds 0 and replace adds 1.
        // A dismissed question answers with a plain 0, which matches neither button and must count
        // as cancel, leaving the user's file alone.
        alerts().respond(AlertResponse{c.button ? kAlertFirstButtonReturn + *c.button : 0, {}});
        drain();
        ASSERT_EQ(web().replies.size(), before + 1);
        if (c.replaced) {
            EXPECT_EQ(web().replies.back().result,
                      (Json{{"saved", true}, {"bytes", 8}, {"sha256", Sha256::hexOf("new take")}}));
            EXPECT_EQ(readWholeFile(destination), "new take");
            struct stat info {};
            ::stat(destination.c_str(), &info);
            // The mask leaves the permission bits and drops the file type, which `st_mode` also
            // holds.
            EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file's mode";
        } else {
            EXPECT_EQ(web().replies.back().result, (Json{{"cancelled", true}}));
            EXPECT_EQ(readWholeFile(destination), "the user's take");
        }
        EXPECT_TRUE(app().exportSave->exports.empty());
        std::filesystem::remove(destination);
    }
}

TEST_F(ExportSave, ANameTheUserConfirmedOrANewNameIsNotAskedAgain) {
    const auto taken = downloads() / "Take.wav";
    ASSERT_TRUE(writePrivateFile(taken, "old"));
    std::string id = start("one", "Take.wav");
    send(id, "one");
    finish(id);
    panels().respondToSave(taken);  // the panel itself asked about this very name
    drain();
    EXPECT_EQ(readWholeFile(taken), "one");

    id = start("two", "Take.wav");
    send(id, "two");
    finish(id);
    // The panel did not ask here either, but no file has this name, so there is nothing to replace
    // and no question. Both conditions are needed for the alert.
    panels().respondToSave(SaveDestination{downloads() / "Other.wav", ReplaceExisting::No});
    drain();
    EXPECT_EQ(readWholeFile(downloads() / "Other.wav"), "two");
    EXPECT_TRUE(alerts().shown.empty());
}

// The system prefers British English and the translations table is not requested, so the English
// title expected below follows from the language list alone.
class EnglishExportSave : public ExportSave {
protected:
    EnglishExportSave() : ExportSave(ShellOptions{.languages = {"en-GB", "zh-CN"}}) {}
};

class TranslatedEnglishExportSave : public ExportSave {
protected:
    TranslatedEnglishExportSave() : ExportSave(ShellOptions{.translations = true, .languages = {"en-US"}}) {}
};

TEST_F(TranslatedEnglishExportSave, TheReplaceQuestionIsInTheInterfaceLanguage) {
    ASSERT_TRUE(writePrivateFile(downloads() / "Take.wav", "old"));
    const std::string id = start("new", "Take.wav");
    send(id, "new");
    finish(id);
    panels().respondToSave(SaveDestination{downloads() / "Take.wav", ReplaceExisting::No});
    drain();
    ASSERT_EQ(alerts().shown.size(), 1u);
    // Besides the wording, the order of the buttons is checked: cancel stays first and replace
    // second, as in Chinese, and the answer is read by that position.
    EXPECT_EQ(alerts().shown[0].spec.messageText, "“Take.wav” already exists. Do you want to replace it?");
    EXPECT_EQ(alerts().shown[0].spec.buttons, (std::vector<std::string>{"Cancel", "Replace"}));
}

TEST_F(EnglishExportSave, FallbackTitleFollowsTheSystemLanguage) {
    const std::string id = start("abc");
    send(id, "abc");
    finish(id);
    EXPECT_EQ(panels().savePanels.back().title, "Save file");
}

// ---- Page labels ------------------------------------------------------------

class Labels : public WebHostTest {
protected:
    // Turns the callback into a return value and checks that it ran exactly once. The callback
    // writes to locals of this method, so the drain has to complete it before the method returns.
    std::optional<std::vector<std::string>> read(const std::vector<std::string>& attributes, const std::vector<std::string>& fallback) {
        std::optional<std::vector<std::string>> got;
        int calls = 0;
        app().nativeLabels(attributes, fallback, [&](std::vector<std::string> texts) {
            ++calls;
            got = std::move(texts);
        });
        drain();
        EXPECT_EQ(calls, 1);
        return got;
    }
};

// Labels are used as a set. Three texts are taken as they are, with the spaces around "Saved"
// kept; a null for one attribute or a failed script gives the whole fallback, so the page's texts
// and the fallback are not mixed.
TEST_F(Labels, AllOrNothing) {
    const std::vector<std::string> attributes{"data-native-lyrics-save-failed", "data-native-lyrics-save-help", "data-native-close"};
    const std::vector<std::string> fallback{"F1", "F2", "F3"};
    web().scriptAnswer = [](const std::string&) { return Result<Json>(Json::array({" Saved ", "Help", "Close"})); };
    EXPECT_EQ(read(attributes, fallback), (std::vector<std::string>{" Saved ", "Help", "Close"}));
    EXPECT_EQ(web().evaluations.back().script,
              "[document.documentElement.getAttribute('data-native-lyrics-save-failed'),"
              "document.documentElement.getAttribute('data-native-lyrics-save-help'),"
              "document.documentElement.getAttribute('data-native-close')]");
    web().scriptAnswer = [](const std::string&) { return Result<Json>(Json::array({"Saved", nullptr, "Close"})); };
    EXPECT_EQ(read(attributes, fallback), fallback);
    web().scriptAnswer = [](const std::string&) { return Result<Json>(fail("WKErrorDomain", 4, "exception")); };
    EXPECT_EQ(read(attributes, fallback), fallback);
}

TEST_F(Labels, AnotherOriginGetsTheFallbackWithoutAScript) {
    // Only the port differs from the local origin, and that is enough to leave the page unasked. A
    // view without an address is treated the same way.
    web().currentUrl = url("http://127.0.0.1:18432/");
    EXPECT_EQ(read({"data-native-close"}, {"Close"}), std::vector<std::string>{"Close"});
    web().currentUrl.reset();
    EXPECT_EQ(read({"data-native-close"}, {"Close"}), std::vector<std::string>{"Close"});
    EXPECT_TRUE(web().evaluations.empty());
}

TEST_F(Labels, APageThatMovedAwayDuringTheReadGetsTheFallback) {
    // The address changes while the script is being answered, so the check before the read passes.
    // The well-formed answer is still dropped, which requires the origin to be checked again
    // afterwards.
    web().scriptAnswer = [this](const std::string&) {
        web().currentUrl = url("https://example.com/");
        return Result<Json>(Json::array({"Close it"}));
    };
    EXPECT_EQ(read({"data-native-close"}, {"Close"}), std::vector<std::string>{"Close"});
}

}  // namespace
}  // namespace lirano::testing
