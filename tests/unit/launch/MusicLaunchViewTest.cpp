/*
 * Drives the launch screen through its public calls and checks what it renders to a fake surface.
 * Each test builds a view with the fixture's make(), calls methods such as present,
 * presentUninstall or dismiss, and then reads the surface's latest state: texts, colours,
 * animations and the retry button. The fixture owns the fake system, the surface and the interface
 * texts, so they outlive the view, which is a local of the test. The bar layout test at the end
 * needs no view, because it reads the shared look() values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>

#include "FakeServices.h"
#include "FakeUserInterface.h"
#include "launch/MusicLaunchView.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano::testing {
namespace {

struct LaunchViewTest : ::testing::Test {
    FakeSystemInfo system;
    std::shared_ptr<FakeLaunchSurface> surface = std::make_shared<FakeLaunchSurface>();
    std::optional<NativeInterfaceCopy> copy;

    // Set any fields of system before this call, because the interface texts are built from it
    // here. A second call replaces copy and destroys the earlier one, so a view made before must
    // not be used after it.
    MusicLaunchView make(bool reduceMotion = false) {
        copy.emplace(system);
        return MusicLaunchView(surface, *copy, reduceMotion);
    }
    std::vector<std::string> stageTexts() const {
        std::vector<std::string> texts;
        for (const auto& stage : surface->current().stages)
            texts.push_back(stage.text);
        return texts;
    }
    // At rest no animation is set, and the shimmer is parked at 180, the midpoint of its glide
    // from -50 to 410.
    static bool still(const LaunchScreenState& state) {
        return !state.orbit && !state.shimmer && state.bars.empty() && state.shimmerX == 180;
    }
};

TEST_F(LaunchViewTest, StartsVisibleWithTheFirstMessageAndPhaseZeroAndHiddenRetry) {
    auto view = make();
    const auto& state = surface->current();
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.message, "正在启动本机服务…");
    EXPECT_EQ(state.messageColor, MusicLaunchView::normalMessageColor);
    // The current stage has the same open circle as the waiting ones; only its colour sets it
    // apart. A tick appears once the phase has moved past a stage.
    EXPECT_EQ(stageTexts(), (std::vector<std::string>{"○  启动服务", "○  连接工作区", "○  准备创作"}));
    EXPECT_TRUE(state.retryHidden);
    EXPECT_EQ(state.retryTitle, "重新连接本机服务");
    EXPECT_EQ(state.tagline, "让每个灵感，都有自己的旋律。");
    EXPECT_EQ(state.footer, "本机创作 · 作品留在你的电脑");
    EXPECT_EQ(state.brand, copy->brand());
    EXPECT_EQ(surface->renders.size(), 1u) << "construction renders once";
}

TEST_F(LaunchViewTest, StageRowFollowsThePhase) {
    auto view = make();
    const auto done = MusicLaunchView::doneStageColor, current = MusicLaunchView::currentStageColor,
               waiting = MusicLaunchView::waitingStageColor;
    struct Case {
        int phase;
        std::vector<std::string> prefixes;
        std::vector<Rgba> colors;
        int stagesDone;  // the progress value assistive technologies read
        std::string currentStage;
    };
    // Stage i is done if i is below the phase, current if equal and waiting if above. Phase 7 is
    // past the end: all three are ticked, the progress stays at 3 and the last stage is still
    // named. Phase -1 has no current colour, yet the first stage is named and the progress is 0,
    // not -1.
    const Case cases[] = {
        {0, {"○  ", "○  ", "○  "}, {current, waiting, waiting}, 0, "启动服务"},
        {1, {"✓  ", "○  ", "○  "}, {done, current, waiting}, 1, "连接工作区"},
        {2, {"✓  ", "✓  ", "○  "}, {done, done, current}, 2, "准备创作"},
        {3, {"✓  ", "✓  ", "✓  "}, {done, done, done}, 3, "准备创作"},
        {7, {"✓  ", "✓  ", "✓  "}, {done, done, done}, 3, "准备创作"},
        {-1, {"○  ", "○  ", "○  "}, {waiting, waiting, waiting}, 0, "启动服务"},
    };
    // One view goes through all the rows, so the last step also checks that ticks are taken back
    // when the phase falls from 7 to -1.
    for (const auto& c : cases) {
        view.setPhase(c.phase);
        const auto& stages = surface->current().stages;
        ASSERT_EQ(stages.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(stages[i].text.starts_with(c.prefixes[i])) << "phase " << c.phase << " stage " << i << ": " << stages[i].text;
            EXPECT_EQ(stages[i].color, c.colors[i]) << "phase " << c.phase << " stage " << i;
        }
        EXPECT_EQ(surface->current().stagesDone, c.stagesDone) << "phase " << c.phase;
        EXPECT_EQ(surface->current().currentStage, c.currentStage) << "phase " << c.phase;
        // The phase is kept as given; only what is drawn from it is limited to the three stages.
        EXPECT_EQ(view.phase(), c.phase);
    }
}

TEST_F(LaunchViewTest, PresentRunsTheThreeAnimationsWithTheirTimings) {
    auto view = make();
    view.present("正在连接工作区…", 1, Failure::No);
    const auto& state = surface->current();
    ASSERT_TRUE(state.orbit);
    EXPECT_EQ(*state.orbit, (LaunchAnimation{"orbit", "transform.rotation.z", 0, 2 * std::numbers::pi, 5, false}));
    ASSERT_TRUE(state.shimmer);
    EXPECT_EQ(*state.shimmer, (LaunchAnimation{"glide", "position.x", -50, 410, 1.8, false}));
    ASSERT_EQ(state.bars.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(state.bars[i].key, "wave");
        EXPECT_EQ(state.bars[i].keyPath, "transform.scale.y");
        EXPECT_DOUBLE_EQ(state.bars[i].from, 0.45);
        EXPECT_DOUBLE_EQ(state.bars[i].to, 1.1);
        // Each bar is 0.09 s slower than the one before it, from 0.55 s to 0.91 s, so the five
        // bars drift out of step.
        EXPECT_DOUBLE_EQ(state.bars[i].duration, 0.55 + 0.09 * i);
        EXPECT_TRUE(state.bars[i].autoreverses);
    }
    EXPECT_EQ(view.phase(), 1);
}

TEST_F(LaunchViewTest, AFailureKeepsThePhaseColoursTheMessageAndStopsEverything) {
    auto view = make();
    view.present("a", 2, Failure::No);
    // This has to be a copy, since the next present changes the surface's current state.
    const auto stagesBefore = surface->current().stages;
    // Without a phase, present keeps the last one, here 2, so the user still sees how far the
    // start got before it failed.
    view.present("连接失败", std::nullopt, Failure::Yes);
    const auto& state = surface->current();
    EXPECT_EQ(state.message, "连接失败");
    EXPECT_EQ(state.messageColor, MusicLaunchView::failureMessageColor);
    EXPECT_EQ(state.stages, stagesBefore);
    EXPECT_TRUE(still(state));
    EXPECT_TRUE(view.failed());
    EXPECT_TRUE(state.failure) << "the surface is told the message is a failure";
    // A later normal message restarts the motion and the normal colour.
    view.present("b", std::nullopt, Failure::No);
    EXPECT_FALSE(surface->current().failure);
    EXPECT_TRUE(surface->current().orbit);
    EXPECT_EQ(surface->current().messageColor, MusicLaunchView::normalMessageColor);
}

TEST_F(LaunchViewTest, ReducedMotionNeverAnimates) {
    auto view = make(true);
    view.present("a", 0, Failure::No);
    // Both ways of showing a message are tried, as each of them would otherwise start the motion.
    view.presentUninstall("b", 1);
    EXPECT_TRUE(still(surface->current()));
}

TEST_F(LaunchViewTest, UninstallStagesStayUntilDismiss) {
    auto view = make();
    view.presentUninstall("正在卸载…", 1);
    EXPECT_EQ(stageTexts(), (std::vector<std::string>{"✓  停止任务", "○  清理文件", "○  完成退出"}));
    // An ordinary message during an uninstall moves the phase back to 0 but leaves the uninstall
    // stage names in place.
    view.present("x", 0, Failure::No);
    EXPECT_EQ(stageTexts(), (std::vector<std::string>{"○  停止任务", "○  清理文件", "○  完成退出"}));
    view.dismiss();
    const auto& state = surface->current();
    EXPECT_FALSE(state.visible);
    EXPECT_TRUE(still(state));
    // Dismissing brings the start-up names back with every stage ticked, even though the last
    // phase given was 0.
    EXPECT_EQ(stageTexts(), (std::vector<std::string>{"✓  启动服务", "✓  连接工作区", "✓  准备创作"}));
    EXPECT_FALSE(view.uninstallStages());
}

TEST_F(LaunchViewTest, PresentUninstallClearsAnEarlierFailure) {
    auto view = make();
    view.present("bad", std::nullopt, Failure::Yes);
    // This call takes no failure argument, so it has to clear the earlier failure itself, and the
    // motion starts again.
    view.presentUninstall("正在卸载…", 0);
    EXPECT_FALSE(view.failed());
    EXPECT_FALSE(surface->current().failure);
    EXPECT_EQ(surface->current().messageColor, MusicLaunchView::normalMessageColor);
    EXPECT_TRUE(surface->current().orbit);
}

TEST_F(LaunchViewTest, RefreshLanguageChangesFixedTextsButNotTheMessage) {
    // The test reads the real text resources and fails if the variable that points to the source
    // tree is not set.
    const char* source = std::getenv("LIRANO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    system.resources = std::filesystem::path(source) / "resources";
    system.languages = {"zh-CN"};
    auto view = make();
    view.present("保留的消息", 1, Failure::No);
    ASSERT_TRUE(copy->setLocale("en"));
    view.refreshLanguage();
    const auto& state = surface->current();
    // The message came from the caller as finished text, so a language change leaves it as it was.
    EXPECT_EQ(state.message, "保留的消息");
    EXPECT_EQ(state.tagline, "Give every inspiration a melody of its own.");
    EXPECT_EQ(state.retryTitle, "Reconnect to Local Service");
    EXPECT_EQ(state.stages[0].text, "✓  Start service");
    // The circle takes three bytes in UTF-8 and the two spaces one each, so five bytes are exactly
    // the marker.
    EXPECT_EQ(state.stages[1].text.substr(0, 5), "○  ");
}

TEST_F(LaunchViewTest, RetryPressReachesTheActionOnlyWhileShown) {
    auto view = make();
    int pressed = 0;
    view.retry()->setAction([&] { ++pressed; });
    // The button starts hidden, so this press must be dropped although an action is already set.
    surface->pressRetry();
    EXPECT_EQ(pressed, 0);
    view.retry()->setHidden(false);
    EXPECT_FALSE(surface->current().retryHidden);
    surface->pressRetry();
    EXPECT_EQ(pressed, 1);
}

TEST_F(LaunchViewTest, BarsSitOnTheDiscCentreLine) {
    const auto& look = MusicLaunchView::look();
    const Rgba amber{1.0, 0.81, 0.57, 1}, violet{0.8, 0.55, 1.0, 1};
    // The top edge is 58 minus half the height: the bar of height 21 starts at 58 - 10.5 = 47.5.
    struct Expected {
        Rect frame;
        Rgba color;
    };
    // Heights 12, 24, 34, 21 and 12, 9 points apart, centred on y = 58 of the 116-point disc.
    const Expected expected[] = {
        {{37, 52, 4, 12}, violet}, {{46, 46, 4, 24}, violet}, {{55, 41, 4, 34}, amber},
        {{64, 47.5, 4, 21}, violet}, {{73, 52, 4, 12}, violet},
    };
    EXPECT_DOUBLE_EQ(look.discSize, 116);
    ASSERT_EQ(look.bars.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& bar = look.bars[i];
        EXPECT_DOUBLE_EQ(bar.frame.x, expected[i].frame.x) << i;
        EXPECT_DOUBLE_EQ(bar.frame.y, expected[i].frame.y) << i;
        EXPECT_DOUBLE_EQ(bar.frame.width, expected[i].frame.width) << i;
        EXPECT_DOUBLE_EQ(bar.frame.height, expected[i].frame.height) << i;
        EXPECT_EQ(bar.color, expected[i].color) << i;
        // Half of the width of 4, which makes the bar ends fully round.
        EXPECT_DOUBLE_EQ(bar.cornerRadius, 2) << i;
    }
}

}  // namespace
}  // namespace lirano::testing
