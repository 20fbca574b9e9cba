// Which frame a dialog, picker or microphone request belongs to, from the
// brackets the web process extension opened and closed before it arrived.
#include <gtest/gtest.h>

#include <functional>

#include "FrameRequests.h"

namespace lirano::gtk::testing {
namespace {

// The three differ in the fields the test compares: kMain and kOther share protocol and host but
// not the main-frame flag or port, so an answer naming the wrong one shows up.
const SenderFrame kMain{true, "http", "127.0.0.1", 8123};
const SenderFrame kSandboxed{false, "", "", 0};
const SenderFrame kOther{false, "http", "127.0.0.1", 9000};

using Kind = FrameRequestKind;

// Each case opens and closes brackets on a fresh FrameBrackets and then makes one request. A frame
// comes back only when the open brackets of the asked kind all point to one frame; none, or two
// different ones, give nullopt.
TEST(FrameBracketsTest, ARequestBelongsToTheOneFrameWithABracketOfItsKindOpen) {
    struct Case {
        const char* name;
        std::function<void(FrameBrackets&)> brackets;
        Kind asked;
        std::optional<SenderFrame> frame;
    };
    const Case cases[] = {
        {"nothing open", [](FrameBrackets&) {}, Kind::Dialog, std::nullopt},
        {"the main frame's", [](FrameBrackets& b) { b.begin(1, Kind::Dialog, 10, kMain); }, Kind::Dialog, kMain},
        {"a sandboxed frame's", [](FrameBrackets& b) { b.begin(1, Kind::Dialog, 11, kSandboxed); }, Kind::Dialog,
         kSandboxed},
        {"closed before the request",
         [](FrameBrackets& b) {
             b.begin(1, Kind::Dialog, 10, kMain);
             b.end(1, 10);
         },
         Kind::Dialog, std::nullopt},
        {"closed by another frame's end: stays",
         [](FrameBrackets& b) {
             // begin and end both carry the token and the frame id. Token 1 was opened by frame
             // 10, so an end from frame 11 does not match and the bracket stays open.
             b.begin(1, Kind::Chooser, 10, kMain);
             b.end(1, 11);
         },
         Kind::Chooser, kMain},
        {"another kind open", [](FrameBrackets& b) { b.begin(1, Kind::Dialog, 10, kMain); }, Kind::Media, std::nullopt},
        {"two frames at once",
         [](FrameBrackets& b) {
             // Either frame could have sent the request, so no frame is named at all.
             b.begin(1, Kind::Media, 10, kMain);
             b.begin(2, Kind::Media, 12, kOther);
         },
         Kind::Media, std::nullopt},
        {"one frame twice",
         [](FrameBrackets& b) {
             // Two tokens are open, but both belong to frame 10, so the answer is still
             // unambiguous.
             b.begin(1, Kind::Chooser, 10, kMain);
             b.begin(2, Kind::Chooser, 10, kMain);
         },
         Kind::Chooser, kMain},
        {"one id, two processes' frames",
         [](FrameBrackets& b) {
             // Both brackets carry frame id 10 but describe different senders. The id alone
             // therefore does not make them one frame.
             b.begin(1, Kind::Dialog, 10, kMain);
             b.begin(2, Kind::Dialog, 10, kOther);
         },
         Kind::Dialog, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameBrackets brackets;
        c.brackets(brackets);
        const auto frame = brackets.take(c.asked);
        // Stops the case when only one side has a frame, so the comparisons below never read an
        // empty optional.
        ASSERT_EQ(frame.has_value(), c.frame.has_value());
        if (frame) {
            EXPECT_EQ(frame->isMainFrame, c.frame->isMainFrame);
            EXPECT_EQ(frame->protocol, c.frame->protocol);
            EXPECT_EQ(frame->port, c.frame->port);
        }
    }
}

TEST(FrameBracketsTest, ABracketAnswersOneRequestOnly) {
    FrameBrackets brackets;
    brackets.begin(1, Kind::Dialog, 10, kMain);
    EXPECT_TRUE(brackets.take(Kind::Dialog));
    EXPECT_FALSE(brackets.take(Kind::Dialog)) << "a second request in the same bracket";
    // The bracket has already answered its request, and its late end still has to leave nothing
    // open.
    brackets.end(1, 10);
    EXPECT_EQ(brackets.open(), 0u);
}

// A frame that leaves brackets open cannot grow the UI process's memory, and
// the oldest going can only leave a request without a frame.
TEST(FrameBracketsTest, OpenBracketsAreBounded) {
    FrameBrackets brackets;
    for (std::uint64_t token = 1; token <= 1000; ++token)
        brackets.begin(token, Kind::Media, 11, kSandboxed);
    EXPECT_EQ(brackets.open(), FrameBrackets::kMostOpen);
    // The main frame's bracket joins those still held for frame 11. Two frames now have the same
    // kind open, so the request gets no frame.
    brackets.begin(2000, Kind::Media, 10, kMain);
    EXPECT_FALSE(brackets.take(Kind::Media)) << "the sandboxed frame's brackets are still open";
    brackets.clear();
    EXPECT_EQ(brackets.open(), 0u);
}

}  // namespace
}  // namespace lirano::gtk::testing
