#pragma once
// The launch screen's surface: the backend draws whatever the core's launch
// view says, above the web view. The look (fixed geometry and colours) is
// handed over once at creation; the state (texts, stage row, visibility,
// running animations) on every change, whole. Points, lower-left origin for
// layer frames, as the look describes them.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Color.h"

namespace lirano {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class GradientKind { Axial, Radial };

struct Gradient {
    GradientKind kind = GradientKind::Axial;
    std::vector<Rgba> colors;  // evenly spaced
    Point start;               // unit coordinates of the layer
    Point end;
};

enum class FontWeight { Regular, Medium, Semibold, Bold };

struct TextStyle {
    double size = 13;
    FontWeight weight = FontWeight::Regular;
    Rgba color;
};

// An ellipse inscribed in the square (origin, origin, size, size).
struct Ring {
    double origin = 0;
    double size = 0;
};

struct Bar {
    Rect frame;
    double cornerRadius = 2;
    Rgba color;
};

// Everything of the screen that never changes while it lives.
struct LaunchScreenLook {
    Gradient background;   // fills the bounds
    Gradient violetGlow;   // frame relative to the centre: (midX + dx, midY + dy, w, h)
    Rect violetFrame;      // x, y are offsets from the centre
    Gradient amberGlow;
    Rect amberFrame;

    Rgba panelBackground;
    double panelCornerRadius = 0;
    double panelBorderWidth = 0;
    Rgba panelBorderColor;
    double panelWidth = 0, panelHeight = 0;

    double discSize = 0;  // the disc host is discSize × discSize
    Rect discFaceFrame;
    double discFaceCornerRadius = 0;
    Gradient discFace;
    std::vector<Ring> rings;
    Rgba ringStroke;
    double ringLineWidth = 1;
    Ring orbitPath;       // inscribed ellipse of the orbit arc
    Rgba orbitStroke;
    double orbitStrokeStart = 0, orbitStrokeEnd = 1;
    double orbitLineWidth = 1;
    bool orbitRoundCap = true;
    std::vector<Bar> bars;  // in order, i = 0…4

    std::string spacedBrand;  // the letter-spaced brand line
    TextStyle spacedBrandStyle;
    TextStyle titleStyle;
    TextStyle taglineStyle;
    TextStyle messageStyle;  // its colour is the normal message colour
    double messageWidth = 0;
    double messageMinimumHeight = 0;

    Rgba trackBackground;
    double trackCornerRadius = 0;
    double trackWidth = 0, trackHeight = 0;
    Rect shimmerFrame;
    Gradient shimmer;

    TextStyle stageStyle;
    double stageSpacing = 0;
    TextStyle footerStyle;

    Rgba retryTint;
    bool retryRoundedLarge = true;

    // The vertical stack, centred in the panel: spaced brand, disc, title,
    // tagline, message, track, stage row, footer, retry.
    double stackSpacing = 0;
    double spacingAfterSpacedBrand = 0;
    double spacingAfterTitle = 0;
    double spacingAfterTagline = 0;
    double spacingAfterStageRow = 0;
};

// An endless basic animation of one layer property.
struct LaunchAnimation {
    std::string key;      // "orbit", "wave", "glide"
    std::string keyPath;  // "transform.rotation.z", "transform.scale.y", "position.x"
    double from = 0;
    double to = 0;
    double duration = 0;  // seconds per run
    bool autoreverses = false;
    friend bool operator==(const LaunchAnimation&, const LaunchAnimation&) = default;
};

struct StageLabel {
    std::string text;  // prefix and stage text
    Rgba color;
    friend bool operator==(const StageLabel&, const StageLabel&) = default;
};

// Everything that changes. Animations that are absent are not running; with
// none running the shimmer rests at shimmerX (the centre of the track).
struct LaunchScreenState {
    bool visible = false;
    std::string brand;
    std::string tagline;
    std::string footer;
    std::string message;
    Rgba messageColor;
    // The message reports a failure: assistive technologies announce it.
    bool failure = false;
    std::vector<StageLabel> stages;  // three
    // The stage row as a progress value for assistive technologies: the
    // stages done (0 to stageCount) and the name of the one under way (the
    // last one once all are done), without its prefix.
    int stagesDone = 0;
    static constexpr int stageCount = 3;
    std::string currentStage;
    std::string retryTitle;
    bool retryHidden = true;
    std::optional<LaunchAnimation> orbit;
    std::vector<LaunchAnimation> bars;  // empty, or one per bar in bar order
    std::optional<LaunchAnimation> shimmer;
    double shimmerX = 0;
};

class LaunchSurface {
public:
    virtual ~LaunchSurface() = default;
    // Main thread. Draws the state; called after every change.
    virtual void render(const LaunchScreenState& state) = 0;
    // Main thread. The handler runs when the user presses the retry button.
    virtual void onRetryPressed(std::function<void()> handler) = 0;
};

// The retry button of the launch screen. The surface draws it from the
// launch state; a press reaches the action set here.
class RetryButton {
public:
    explicit RetryButton(std::function<void()> changed) : changed_(std::move(changed)) {}
    const std::string& title() const { return title_; }
    bool isHidden() const { return hidden_; }
    void setTitle(std::string title) {
        title_ = std::move(title);
        notify();
    }
    void setHidden(bool hidden) {
        if (hidden_ == hidden)
            return;
        hidden_ = hidden;
        notify();
    }
    // Who redraws when the title or visibility changes.
    void setChangeHandler(std::function<void()> changed) { changed_ = std::move(changed); }
    // The target and action, as a closure.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // Main thread: the user pressed the button.
    void press() {
        if (action_)
            action_();
    }

private:
    void notify() {
        if (changed_)
            changed_();
    }
    std::string title_;
    bool hidden_ = true;
    std::function<void()> action_;
    std::function<void()> changed_;
};

}  // namespace lirano
