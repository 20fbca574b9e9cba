/*
 * Keeps the launch screen's state and hands it whole to the drawing surface after changes.
 * Operations that change the screen open a Batch, edit the state and set dirty_; nested ones only
 * raise the depth, so the surface draws once, when the outermost Batch ends. Stage labels follow
 * from phase_ and the uninstall flag, animations from visibility, failure and reduced motion, so
 * those fields must be set before either is rebuilt. The fixed look is built once and shared.
 */
#include "launch/MusicLaunchView.h"

#include <algorithm>
#include <numbers>

#include "support/Weakly.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {

namespace {

constexpr const char* kFirstMessage = "正在启动本机服务…";
constexpr const char* kRetryTitle = "重新连接本机服务";
constexpr const char* kDonePrefix = "\u2713  ";
constexpr const char* kOpenPrefix = "\u25CB  ";

// The outer colour keeps the same red, green and blue and drops only its alpha, so the glow fades
// out without shifting in hue.
Gradient radialGlow(Rgba color) {
    Rgba clear = color;
    clear.alpha = 0;
    return {GradientKind::Radial, {color, clear}, {0.5, 0.5}, {1, 1}};
}

LaunchScreenLook makeLook() {
    LaunchScreenLook look;
    look.background = {GradientKind::Axial, {{0.035, 0.03, 0.055, 1}, {0.075, 0.05, 0.11, 1}}, {0, 1}, {1, 0}};
    look.violetGlow = radialGlow({0.48, 0.15, 0.85, 0.27});
    // The offsets lead from the screen's centre to the frame's origin: -580 + 400 and -100 + 350
    // put the middle of this glow 180 points left of the centre and 250 above it. The amber one
    // lands 300 right and 150 below.
    look.violetFrame = {-580, -100, 800, 700};
    look.amberGlow = radialGlow({0.87, 0.5, 0.2, 0.13});
    look.amberFrame = {-100, -500, 800, 700};

    look.panelBackground = {0.09, 0.07, 0.13, 0.85};
    look.panelCornerRadius = 30;
    look.panelBorderWidth = 1;
    look.panelBorderColor = {0.6, 0.45, 0.75, 0.2};
    look.panelWidth = 640;
    look.panelHeight = 510;

    look.discSize = 116;
    look.discFaceFrame = {10, 10, 96, 96};
    look.discFaceCornerRadius = 48;
    look.discFace = {GradientKind::Axial,
                     {{0.25, 0.16, 0.36, 1}, {0.06, 0.05, 0.09, 1}, {0.19, 0.1, 0.27, 1}},
                     {0, 1},
                     {1, 0}};
    // Origin plus half the size is 58 for each ring (21 + 37, 15 + 43, 10 + 48), the middle of the
    // 116-point disc. The orbit path agrees with 2 + 56, so a change of one size needs a new
    // origin too.
    look.rings = {{21, 74}, {15, 86}, {10, 96}};
    look.ringStroke = {0.8, 0.65, 0.96, 0.15};
    look.ringLineWidth = 1;
    look.orbitPath = {2, 112};
    look.orbitStroke = {0.85, 0.61, 1.0, 1.0};
    look.orbitStrokeStart = 0.04;
    look.orbitStrokeEnd = 0.28;
    look.orbitLineWidth = 2;
    look.orbitRoundCap = true;
    const double heights[] = {12, 24, 34, 21, 12};
    for (int i = 0; i < 5; ++i) {
        Bar bar;
        // Bars are centred vertically on 58 as well: the tallest, 34 points, runs from 41 to 75.
        bar.frame = {37.0 + 9.0 * i, 58.0 - heights[i] / 2, 4, heights[i]};
        bar.cornerRadius = 2;
        bar.color = i == 2 ? Rgba{1.0, 0.81, 0.57, 1} : Rgba{0.8, 0.55, 1.0, 1};
        look.bars.push_back(bar);
    }

    look.spacedBrand = "L I R A N O   M U S I C";
    look.spacedBrandStyle = {11, FontWeight::Semibold, {0.7, 0.57, 0.84, 1}};
    look.titleStyle = {32, FontWeight::Bold, {0.97, 0.94, 1.0, 1}};
    look.taglineStyle = {15, FontWeight::Regular, {0.68, 0.63, 0.75, 1}};
    look.messageStyle = {14, FontWeight::Medium, MusicLaunchView::normalMessageColor};
    look.messageWidth = 540;
    look.messageMinimumHeight = 36;

    look.trackBackground = {0.29, 0.23, 0.36, 0.6};
    look.trackCornerRadius = 2;
    look.trackWidth = 360;
    look.trackHeight = 3;
    look.shimmerFrame = {-100, 0, 100, 3};
    look.shimmer = {GradientKind::Axial,
                    {{0.65, 0.3, 1.0, 0}, {0.78, 0.45, 1.0, 1}, {1.0, 0.78, 0.5, 1}, {1.0, 0.78, 0.5, 0}},
                    {0, 0.5},
                    {1, 0.5}};

    look.stageStyle = {11, FontWeight::Medium, MusicLaunchView::waitingStageColor};
    look.stageSpacing = 32;
    look.footerStyle = {11, FontWeight::Regular, {0.48, 0.43, 0.55, 1}};

    look.retryTint = {0.83, 0.64, 1.0, 1};
    look.retryRoundedLarge = true;

    look.stackSpacing = 14;
    look.spacingAfterSpacedBrand = 24;
    look.spacingAfterTitle = 8;
    look.spacingAfterTagline = 28;
    look.spacingAfterStageRow = 22;
    return look;
}

}  // namespace

class MusicLaunchView::Batch {
public:
    explicit Batch(MusicLaunchView& view) : view_(view) { ++view_.batchDepth_; }
    ~Batch() {
        // Example: refreshLanguage holds depth 1 while setTitle and setPhase each go to 2 and
        // back, so neither draws by itself.
        if (--view_.batchDepth_ == 0 && view_.dirty_)
            view_.render();
    }

private:
    MusicLaunchView& view_;
};

const LaunchScreenLook& MusicLaunchView::look() {
    static const LaunchScreenLook look = makeLook();
    return look;
}

MusicLaunchView::MusicLaunchView(std::shared_ptr<LaunchSurface> surface, const NativeInterfaceCopy& interfaceCopy,
                                 bool reduceMotion)
    : surface_(std::move(surface)), interfaceCopy_(interfaceCopy), reduceMotion_(reduceMotion) {
    Batch batch(*this);
    // The handler holds a plain pointer to the view, which is why the destructor has to clear it.
    // It only marks the state dirty, because render copies the title and visibility from the
    // button.
    retry_ = std::make_shared<RetryButton>([this] {
        Batch inner(*this);
        dirty_ = true;
    });
    retry_->setTitle(kRetryTitle);
    state_.visible = true;
    state_.message = kFirstMessage;
    state_.messageColor = normalMessageColor;
    state_.stages.resize(3);
    state_.shimmerX = restingShimmerX;
    if (surface_) {
        // Main thread: the surface reports a press of the retry button.
        surface_->onRetryPressed(weakly(std::weak_ptr<RetryButton>(retry_), [](RetryButton& button) {
            // A press reported while the button is hidden is dropped.
            if (!button.isHidden())
                button.press();
        }));
    }
    refreshLanguage();
    dirty_ = true;
}

MusicLaunchView::~MusicLaunchView() {
    // The application may keep the button longer than the view.
    if (retry_)
        retry_->setChangeHandler({});
}

// Without a phase the current stage stays. Uninstall labels stay too, since only dismiss clears
// their flag, and the retry button is neither shown nor hidden here.
void MusicLaunchView::present(const std::string& message, std::optional<int> phase, Failure failure) {
    Batch batch(*this);
    state_.visible = true;
    state_.message = message;
    failed_ = failure == Failure::Yes;
    state_.failure = failed_;
    if (phase)
        setPhase(*phase);
    state_.messageColor = failed_ ? failureMessageColor : normalMessageColor;
    updateAnimation();
    dirty_ = true;
}

void MusicLaunchView::presentUninstall(const std::string& message, int phase) {
    Batch batch(*this);
    // Set before setPhase, which picks the label texts by this flag.
    uninstallStages_ = true;
    state_.visible = true;
    state_.message = message;
    failed_ = false;
    state_.failure = false;
    setPhase(phase);
    state_.messageColor = normalMessageColor;
    updateAnimation();
    dirty_ = true;
}

void MusicLaunchView::setPhase(int phase) {
    Batch batch(*this);
    phase_ = phase;
    renderStages();
    dirty_ = true;
}

void MusicLaunchView::dismiss() {
    Batch batch(*this);
    uninstallStages_ = false;
    // The uninstall flag is cleared first, so phase 3 leaves the start-up labels, all marked done.
    setPhase(3);
    state_.orbit.reset();
    state_.shimmer.reset();
    state_.bars.clear();
    state_.visible = false;
    dirty_ = true;
}

void MusicLaunchView::refreshLanguage() {
    Batch batch(*this);
    state_.brand = interfaceCopy_.brand();
    state_.tagline = interfaceCopy_.text("tagline", "让每个灵感，都有自己的旋律。");
    state_.footer = interfaceCopy_.text("localWorks", "本机创作 · 作品留在你的电脑");
    retry_->setTitle(interfaceCopy_.text("reconnect", kRetryTitle));
    // Setting the same phase again rebuilds the stage labels with the refreshed texts.
    setPhase(phase_);
    dirty_ = true;
}

void MusicLaunchView::renderStages() {
    std::vector<std::string> texts;
    if (uninstallStages_)
        texts = {"停止任务", "清理文件", "完成退出"};
    else
        texts = {interfaceCopy_.text("startService", "启动服务"), interfaceCopy_.text("connectWorkspace", "连接工作区"),
                 interfaceCopy_.text("prepareStudio", "准备创作")};
    state_.stages.resize(3);
    for (int i = 0; i < 3; ++i) {
        auto& label = state_.stages[static_cast<std::size_t>(i)];
        label.text = std::string(i < phase_ ? kDonePrefix : kOpenPrefix) + texts[static_cast<std::size_t>(i)];
        // With phase 1, the first label is done, the second current and the third waiting; with
        // phase 3 all are done.
        label.color = i < phase_ ? doneStageColor : (i == phase_ ? currentStageColor : waitingStageColor);
    }
    state_.stagesDone = std::clamp(phase_, 0, LaunchScreenState::stageCount);
    // Once all three are done, min(3, 2) keeps the index on the last name instead of running past
    // the end.
    state_.currentStage = texts[static_cast<std::size_t>(std::min(state_.stagesDone, LaunchScreenState::stageCount - 1))];
}

void MusicLaunchView::updateAnimation() {
    state_.orbit.reset();
    state_.shimmer.reset();
    state_.bars.clear();
    if (!state_.visible || failed_ || reduceMotion_) {
        state_.shimmerX = restingShimmerX;
        return;
    }
    state_.orbit = LaunchAnimation{"orbit", "transform.rotation.z", 0, 2 * std::numbers::pi, 5, false};
    // The durations step from 0.55 to 0.91 seconds, so the bars drift out of step with each other.
    for (int i = 0; i < 5; ++i)
        state_.bars.push_back({"wave", "transform.scale.y", 0.45, 1.1, 0.55 + 0.09 * i, true});
    // The positions are the centre of the 100-point shimmer: at -50 it lies just left of the
    // 360-point track, at 410 just past its right end, so the jump back happens outside the track.
    state_.shimmer = LaunchAnimation{"glide", "position.x", -50, 410, 1.8, false};
}

void MusicLaunchView::render() {
    dirty_ = false;
    state_.retryTitle = retry_->title();
    state_.retryHidden = retry_->isHidden();
    if (surface_)
        surface_->render(state_);
}

}  // namespace lirano
