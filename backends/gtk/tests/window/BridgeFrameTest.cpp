// The page channels end to end through the real web process extension:
// every kind of frame reports the sender the UI process will judge.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "PageChannelHost.h"
#include "support/Base64.h"
#include "web/PageMessageBytes.h"
#include "support/LoopbackHttpServer.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

// One source serves several kinds of frame and acts by window.name. Each frame sends its name over
// the channel and relays the outcome to the parent, with target '*' because a sandboxed or data
// frame may face an origin it cannot name. The cross frame also tries the parent's channel, which
// must throw, and the same-origin frame calls through the parent's channel, which must count as
// the parent speaking.
const char* kChildPage = R"(<!doctype html><script>
const name = window.name;
const flag = window.__liranoMP4Progress === true;
window.webkit.messageHandlers.liranoSave.postMessage({frame: name}).then(
  v => parent.postMessage({frame: name, ok: true, value: v, flag}, '*'),
  e => parent.postMessage({frame: name, ok: false, error: String(e && e.message), flag}, '*'));
if (name === 'cross') {
  try { parent.webkit.messageHandlers.liranoSave.postMessage({frame: 'cross-parent'});
        parent.postMessage({frame: 'cross-parent', ok: true}, '*'); }
  catch (e) { parent.postMessage({frame: 'cross-parent', ok: false, error: e.name}, '*'); }
}
if (name === 'same') {
  parent.webkit.messageHandlers.liranoSave.postMessage({frame: 'parentcall'}).then(
    v => parent.postMessage({frame: 'parentcall', ok: true, value: v}, '*'));
}
</script>)";

// Builds the top page, which gathers one result for each of twelve names and posts them together
// once the last is in; a frame that stays silent therefore shows up as a timeout. `crossOrigin` is
// the second server's origin and ends up in the cross frame's address.
std::string mainPage(const std::string& crossOrigin) {
    // The child's source as a script string; "</" would end the script early.
    std::string childSource = Json(kChildPage).dump();
    // In a script string "<\/" means the same as "</" but does not close the script element. The
    // replacement contains no "</", so searching on from the same position moves forward.
    for (std::size_t at = childSource.find("</"); at != std::string::npos; at = childSource.find("</", at))
        childSource.replace(at, 2, "<\\/");
    // The message listener is in place before the first frame is added, so no report is lost. The
    // attempts to overwrite or delete the channel also run before the frames exist, which means
    // the later call through the parent's channel shows that it still works afterwards.
    return R"(<!doctype html><body><script>
const childSource = )" + childSource + R"(;
const results = {};
const expected = ['main', 'same', 'cross', 'cross-parent', 'sandboxed', 'blank', 'data', 'srcdoc', 'parentcall',
                  'rejected', 'nothing', 'tamper'];
function report(r) {
  results[r.frame] = r;
  if (expected.every(k => k in results))
    window.webkit.messageHandlers.liranoSongbook.postMessage({done: results});
}
window.addEventListener('message', ev => report(ev.data));
const mainFlag = window.__liranoMP4Progress === true;
window.webkit.messageHandlers.liranoSave.postMessage({frame: 'main'}).then(
  v => report({frame: 'main', ok: true, value: v, flag: mainFlag}));
window.webkit.messageHandlers.liranoSave.postMessage({frame: 'rejected'}).then(
  v => report({frame: 'rejected', ok: true}), e => report({frame: 'rejected', ok: false, error: e.message}));
window.webkit.messageHandlers.liranoInterfaceLocale.postMessage('en').then(
  v => report({frame: 'nothing', ok: v === undefined}));
const original = window.webkit.messageHandlers.liranoSave.postMessage;
window.webkit = null;
try { window.webkit.messageHandlers.liranoSave.postMessage = () => 0; } catch (e) {}
try { delete window.webkit.messageHandlers.liranoSave; } catch (e) {}
report({frame: 'tamper', ok: window.webkit !== null &&
        window.webkit.messageHandlers.liranoSave.postMessage === original});
function frame(name, attributes) {
  const f = document.createElement('iframe');
  f.name = name;
  for (const [k, v] of Object.entries(attributes)) f.setAttribute(k, v);
  document.body.appendChild(f);
  return f;
}
frame('same', {src: '/child'});
frame('cross', {src: ')" + crossOrigin + R"(/child'});
frame('sandboxed', {src: '/child', sandbox: 'allow-scripts'});
frame('data', {src: 'data:text/html,' + encodeURIComponent(childSource)});
frame('srcdoc', {srcdoc: childSource});
const blank = frame('blank', {});
blank.contentWindow.webkit.messageHandlers.liranoSave.postMessage({frame: 'blank'}).then(
  v => report({frame: 'blank', ok: true, value: v}));
</script>)";
}

// What one frame's message must report about its sender. A row with neither `local` nor `cross`
// stands for an opaque origin, for which protocol and host are expected empty.
struct Expected {
    const char* frame;
    bool isMain;
    bool local;  // the main server's origin; otherwise see `cross` and opaque
    bool cross;
};

class BridgeFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the tests below may rely on
        // GTK being initialised.
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
    }
};

TEST_F(BridgeFrameTest, EveryFrameReportsItsOwnOriginAndMainFlag) {
    LoopbackHttpServer local, other;
    local.route("/", {200, "text/html; charset=utf-8", mainPage(other.origin()), {}, -1});
    local.route("/child", {200, "text/html; charset=utf-8", kChildPage, {}, -1});
    other.route("/child", {200, "text/html; charset=utf-8", kChildPage, {}, -1});

    GtkWidget* window = gtk_window_new();
    WebKitWebView* view = createWebView(testWebViewOptions());
    // Script errors in the page then appear in the test's output, where a mere timeout would not
    // explain itself.
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));

    // The handler holds these by reference, so they are declared before the host and outlive it.
    std::map<std::string, SenderFrame> senders;
    std::optional<Json> done;
    PageChannelHost host(view, [&](PageMessage message, PageReply reply) {
        if (message.channel == "liranoSongbook") {
            done = message.body->at("done");
            reply.nothing();
            return;
        }
        // An empty reply must resolve the promise with undefined, which the page reports under the
        // name 'nothing'.
        if (message.channel == "liranoInterfaceLocale") {
            reply.nothing();
            return;
        }
        // The body says which frame claims to speak, while `message.frame` is what the extension
        // reports. Storing one under the other lets the table compare them.
        const std::string name = message.body->value("frame", "");
        senders[name] = message.frame;
        if (name == "rejected")
            reply.error("不允许此来源保存文件。");
        else
            reply.result(Json{{"echo", name}});
    });
    webkit_web_view_load_uri(view, (local.origin() + "/").c_str());
    const bool finished = spinUntil([&] { return done.has_value(); });
    // On a timeout, names the frames whose messages did arrive, so that the missing one can be
    // worked out.
    if (!finished)
        for (const auto& [name, sender] : senders)
            ADD_FAILURE() << "seen " << name;
    ASSERT_TRUE(finished) << "the page never reported all frames";

    // The blank and srcdoc frames inherit the page's origin. The data frame and the one sandboxed
    // without allow-same-origin get opaque origins. 'parentcall' is sent by the child's script
    // through the parent's channel, so it counts as the main frame.
    const Expected table[] = {
        {"main", true, true, false},       {"same", false, true, false},   {"cross", false, false, true},
        {"sandboxed", false, false, false}, {"blank", false, true, false}, {"data", false, false, false},
        {"srcdoc", false, true, false},    {"parentcall", true, true, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.frame);
        ASSERT_TRUE(senders.count(row.frame));
        const SenderFrame& sender = senders[row.frame];
        EXPECT_EQ(sender.isMainFrame, row.isMain);
        if (row.local || row.cross) {
            EXPECT_EQ(sender.protocol, "http");
            EXPECT_EQ(sender.host, "127.0.0.1");
            EXPECT_EQ(sender.port, row.cross ? other.port() : local.port());
        } else {
            EXPECT_EQ(sender.protocol, "");
            EXPECT_EQ(sender.host, "");
        }
        // The other half of the round trip, as the page saw it: the echoed name shows that the
        // reply reached the frame that asked and not another.
        const Json& seen = done->at(row.frame);
        EXPECT_TRUE(seen.value("ok", false)) << seen.dump();
        EXPECT_EQ(seen.at("value").value("echo", ""), row.frame);
    }
    // The document-start script runs in the main frame only.
    EXPECT_TRUE(done->at("main").value("flag", false));
    // The default is true here, so a missing flag fails this check as well as a set one.
    EXPECT_FALSE(done->at("same").value("flag", true));
    // A foreign frame cannot reach the parent's channels at all.
    EXPECT_EQ(done->at("cross-parent").value("error", ""), "SecurityError");
    // The exception alone would not prove that nothing got through, so the host's record is
    // checked too.
    EXPECT_EQ(senders.count("cross-parent"), 0u);
    // Error replies reject with the text; a reply of nothing resolves with undefined.
    EXPECT_EQ(done->at("rejected").value("error", ""), "不允许此来源保存文件。");
    EXPECT_TRUE(done->at("nothing").value("ok", false));
    EXPECT_TRUE(done->at("tamper").value("ok", false)) << "the page replaced its own channel";

    gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace lirano::gtk::testing

namespace lirano::gtk::testing {
namespace {

// Gives a marker instead of an empty string for a value that came as text or an object, so it
// cannot pass for an empty byte array.
std::string bytesOf(const Json& value) {
    if (!value.is_binary())
        return "<not bytes>";
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

// JSON.stringify's object of each Uint8Array the page sent cut to what the
// core keeps of it: its first index only, never a member for every byte.
Json keptOf(const Json& sent, Json expected) {
    // Sent bytes 1, 2 turn the expected {"0": 1, "1": 2} into {"0": 1}; an empty array stays {}.
    if (sent.is_binary() && sent.get_binary().has_subtype() && sent.get_binary().subtype() == kTypedArrayBytes &&
        expected.is_object()) {
        Json kept = Json::object();
        if (expected.contains("0"))
            kept["0"] = expected["0"];
        return kept;
    }
    // Members found on one side alone are left as they are, so the comparison afterwards still
    // fails on a lost or an extra one.
    if (sent.is_object() && expected.is_object())
        for (const auto& [key, value] : sent.items())
            if (expected.contains(key))
                expected[key] = keptOf(value, expected[key]);
    if (sent.is_array() && expected.is_array())
        for (std::size_t i = 0; i < sent.size() && i < expected.size(); ++i)
            expected[i] = keptOf(sent[i], expected[i]);
    return expected;
}

// Bodies arrive as the page's JSON.stringify would have them, whether they
// travel as a tree of plain data or as JSON text; a long canonical base64
// text may come as its bytes, which the core reads as that very text, and
// only such a text does; a Uint8Array comes as its bytes, which the core
// reads as a dictionary no rule can tell from JSON.stringify's object.
TEST_F(BridgeFrameTest, BodiesArriveAsTheirJsonForm) {
    LoopbackHttpServer local;
    // Each body is followed by its own JSON.stringify text, and each post is awaited before the
    // next. Body k therefore lands at index 2k and its expected form at 2k + 1: twelve bodies give
    // 24 messages, and the final undefined makes 25.
    local.route("/", {200, "text/html; charset=utf-8", R"(<!doctype html><script>
const post = (body) => window.webkit.messageHandlers.liranoSave.postMessage(body);
const bodies = [
  {a: 1, b: 1.5, c: 'text ✓ 中文', d: [1, null, undefined, () => 1], e: null, f: true, g: NaN, h: {nested: {deep: []}},
   i: undefined, big: 2 ** 60, neg: -0, tiny: -2.5e-9, long: 'x'.repeat(300000)},
  {when: new Date(0), typed: new Uint8Array([1, 2])},
  'only a text', 42, [[], {}], null, {nul: 'a\u0000b', also: ['x']},
  // Long base64 texts, canonical and not: each must arrive exactly as sent.
  (() => { const b = new Uint8Array(200001).map((x, i) => i * 7); const t = b.toBase64();
           return {canonical: t, spaced: t.slice(0, 4000) + ' ' + t.slice(4000), unpadded: t.replace(/=+$/, ''),
                   bits: t.slice(0, -2) + 'B=', url: b.toBase64({alphabet: 'base64url'}), lines: t.slice(0, 2000) + '\n' + t.slice(2000, 4000)}; })(),
  // An export chunk: its data is the one member read as bytes.
  {op: 'chunk', offset: 0, data: new Uint8Array(262144).map((x, i) => i * 13 + (i >> 8)).toBase64()},
  // Uint8Arrays go as their bytes (a view as just its own part); other
  // typed arrays and buffers keep the body as JSON text.
  {typed: new Uint8Array([1, 2, 250]), view: new Uint8Array(16).map((x, i) => i).subarray(5, 9), empty: new Uint8Array(0)},
  {wide: new Uint16Array([1, 2]), bytes: new Uint8Array([3]), buffer: new ArrayBuffer(2)},
  {op: 'chunk', offset: 0, data: new Uint8Array(263144).map((x, i) => i * 13 + (i >> 8)).subarray(1000)},
];
(async () => {
  for (const body of bodies) {
    await post(body);
    await post({expected: JSON.stringify(body)});
  }
  await post(undefined);
  window.webkit.messageHandlers.liranoSongbook.postMessage('done');
})();
</script>)", {}, -1});
    GtkWidget* window = gtk_window_new();
    WebKitWebView* view = createWebView(testWebViewOptions());
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    std::vector<std::optional<Json>> received;
    bool done = false;
    PageChannelHost host(view, [&](PageMessage message, PageReply reply) {
        if (message.channel == "liranoSongbook")
            done = true;
        else
            received.push_back(message.body);
        // The page awaits this reply before it sends the next body; without it the sequence would
        // stop at the first.
        reply.nothing();
    });
    webkit_web_view_load_uri(view, (local.origin() + "/").c_str());
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_EQ(received.size(), 25u);
    for (std::size_t i = 0; i + 1 < 24; i += 2) {
        SCOPED_TRACE(i / 2);
        // Tests that a body is present, not that it is truthy: the null body is a Json null inside
        // the optional and passes.
        ASSERT_TRUE(received[i] && received[i + 1]);
        const auto expected = parseJson(received[i + 1]->at("expected").get<std::string>());
        ASSERT_TRUE(expected);
        // On a channel that reads no bytes, every text is put back.
        ScriptMessage restored{"liranoCapture", *received[i], {}};
        restoreTextsFromBytes(restored);
        EXPECT_EQ(restored.body, keptOf(*received[i], *expected));
    }
    EXPECT_EQ(bytesOf(received[0]->at("long")).size(), 225000u) << "300000 x are canonical base64 too";
    // JSON.stringify writes -0 as 0, so the value has to arrive as an integer and not as the
    // floating point -0.0.
    EXPECT_TRUE(received[0]->at("neg").is_number_integer());
    // The length is given because the text holds a NUL, at which a plain literal would be cut to
    // "a".
    EXPECT_EQ(received[12]->at("nul").get<std::string>(), std::string("a\0b", 3));
    // The canonical text came as its 200001 bytes; every other form as text
    // (200001 bytes need no padding, so "unpadded" is the canonical text).
    const Json& texts = *received[14];
    // 200001 is 3 x 66667, so the base64 text has 266668 characters and no padding.
    EXPECT_EQ(bytesOf(texts.at("canonical")).size(), 200001u);
    for (const char* form : {"spaced", "bits", "url", "lines"})
        EXPECT_TRUE(texts.at(form).is_string()) << form;
    EXPECT_EQ(bytesOf(received[16]->at("data")).size(), 262144u);
    // The view is subarray(5, 9) of the numbers 0 to 15, so its four bytes are 5, 6, 7 and 8 and
    // nothing of the buffer around them.
    EXPECT_EQ(bytesOf(received[18]->at("view")), std::string("\x05\x06\x07\x08"));
    EXPECT_EQ(bytesOf(received[18]->at("empty")), "");
    // The Uint16Array and the ArrayBuffer beside it put the whole body on the text path, so even
    // this Uint8Array arrives as an object of its indexes.
    EXPECT_TRUE(received[20]->at("bytes").is_object()) << "the body went as JSON text";
    std::string chunk;
    // The page fills 263144 elements and then drops the first 1000, so the index starts at 1000
    // and 262144 bytes remain. The cast keeps the low eight bits, as storing into a Uint8Array
    // does.
    for (int i = 1000; i < 263144; ++i)
        chunk.push_back(static_cast<char>(i * 13 + (i >> 8)));
    EXPECT_EQ(bytesOf(received[22]->at("data")), chunk);
    EXPECT_FALSE(received[24]) << "no body is not a null body";
    gtk_window_destroy(GTK_WINDOW(window));
}

// Large Uint8Arrays cross through the view's shared ring once the web
// process has it: with several messages on their way at once every one
// arrives with its own bytes (no slot is reused before its reply), and sizes
// outside a slot's range travel in the message itself.
TEST_F(BridgeFrameTest, LargeUint8ArraysArriveIntactThroughTheSharedRing) {
    LoopbackHttpServer local;
    // Up to six posts are pending at a time: at the sixth the page awaits the oldest before it
    // goes on. The contents depend on n, so bytes from another message's slot would show, and
    // subarray(3) gives each array an offset into its buffer.
    local.route("/", {200, "text/html; charset=utf-8", R"(<!doctype html><script>
const post = (body) => window.webkit.messageHandlers.liranoSave.postMessage(body);
const sizes = [262144, 65535, 65536, 262145, 1];
(async () => {
  const pending = [];
  for (let n = 0; n < 40; n++) {
    const size = n < 30 ? 262144 - n : sizes[n % sizes.length];
    const bytes = new Uint8Array(size + 3).map((x, i) => i * 7 + n).subarray(3);
    pending.push(post({n, data: bytes}));
    if (pending.length === 6) await pending.shift();
  }
  await Promise.all(pending);
  window.webkit.messageHandlers.liranoSongbook.postMessage({ok: window.webkit.messageHandlers.liranoSave.takesBytes});
})();
</script>)", {}, -1});
    GtkWidget* window = gtk_window_new();
    WebKitWebView* view = createWebView(testWebViewOptions());
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    std::map<int, std::string> received;
    std::optional<Json> done;
    PageChannelHost host(view, [&](PageMessage message, PageReply reply) {
        if (message.channel == "liranoSongbook")
            done = message.body;
        else if (message.body && message.body->is_object())
            received[message.body->value("n", -1)] = bytesOf(message.body->value("data", Json()));
        reply.nothing();
    });
    webkit_web_view_load_uri(view, (local.origin() + "/").c_str());
    ASSERT_TRUE(spinUntil([&] { return done.has_value(); }));
    EXPECT_EQ(done->value("ok", false), true);
    const int sizes[] = {262144, 65535, 65536, 262145, 1};
    // The map is keyed by the message's number, so 40 entries mean that no number went missing.
    ASSERT_EQ(received.size(), 40u);
    for (const auto& [n, bytes] : received) {
        // Mirrors the page's choice: message 29 has 262115 bytes, and from 30 on the list repeats,
        // so 31 has 65535 and 34 has 1.
        const int size = n < 30 ? 262144 - n : sizes[n % 5];
        std::string expected;
        for (int i = 3; i < size + 3; ++i)
            expected.push_back(static_cast<char>(i * 7 + n));
        // Compared as a truth value so that a failure prints the size and not hundreds of
        // kilobytes of content.
        EXPECT_TRUE(bytes == expected) << "message " << n << " has " << bytes.size() << " bytes";
    }
    // The messages share one ring for the view; a second would mean it was set up again along the
    // way.
    EXPECT_EQ(host.sharedRings(), 1u);
    gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace lirano::gtk::testing
