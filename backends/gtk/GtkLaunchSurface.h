#pragma once
// The launch screen drawn on GTK, above the web view in the window's
// GtkOverlay: Cairo draws the background and the glows (once, scaled up
// by the renderer), the disc with its
// rings, orbit and bars, and the progress track with its shimmer; GTK
// labels and a button carry the texts and the retry action, laid out as a
// centred vertical stack in the panel. Animations run on the frame clock
// and only while the state names them. To assistive technologies the
// screen is its texts, the stage row's progress as a progress bar, a
// failure as an alert and the retry button; the drawings are hidden.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/LaunchSurface.h"

namespace lirano::gtk {

class GtkLaunchSurface final : public LaunchSurface {
public:
    explicit GtkLaunchSurface(const LaunchScreenLook& look);
    ~GtkLaunchSurface() override;
    GtkLaunchSurface(const GtkLaunchSurface&) = delete;
    GtkLaunchSurface& operator=(const GtkLaunchSurface&) = delete;

    void render(const LaunchScreenState& state) override;
    void onRetryPressed(std::function<void()> handler) override { retryHandler_ = std::move(handler); }

    // The widget to lay over the web view.
    GtkWidget* widget() const { return root_; }
    const LaunchScreenState& state() const { return state_; }
    // Called once, after the first frame that showed the screen was painted.
    void onFirstFrame(std::function<void()> handler) { firstFrameHandler_ = std::move(handler); }
    // Called each time a shown screen is hidden.
    void onHidden(std::function<void()> handler) { hiddenHandler_ = std::move(handler); }

    // Animated values at `seconds` after an animation started (exposed for tests).
    static double animatedValue(const LaunchAnimation& animation, double seconds);
    // The CSS for the fixed look (exposed for tests).
    static std::string stylesheet(const LaunchScreenLook& look);

    // The backdrop (background and glows) of a `width` by `height` screen,
    // painted from the look at full resolution (exposed for tests).
    static void paintBackdrop(cairo_t* cr, const LaunchScreenLook& look, double width, double height);
    // The backdrop is soft gradients only, so it is painted once at a
    // fraction of the screen's resolution and scaled up as a texture by the
    // renderer: the same picture for a small part of the cost (pixman's
    // gradients are the bulk of a first frame). The reduced copy is kept
    // until the size changes.
    static constexpr int kBackdropReduction = 8;
    static GdkTexture* reducedBackdrop(const LaunchScreenLook& look, int width, int height);

private:
    // Draw functions; run on the main thread when GTK paints.
    void snapshotBackdrop(GtkSnapshot* snapshot, int width, int height);
    static void drawDisc(GtkDrawingArea*, cairo_t*, int width, int height, gpointer self);
    static void drawTrack(GtkDrawingArea*, cairo_t*, int width, int height, gpointer self);
    // Runs on the main thread on every frame while an animation runs.
    static gboolean tick(GtkWidget*, GdkFrameClock* clock, gpointer self);
    static void afterPaint(GdkFrameClock* clock, gpointer self);
    static void retryClicked(GtkButton*, gpointer self);

    double elapsed() const;
    void updateTicking();

    LaunchScreenLook look_;
    LaunchScreenState state_;
    bool rendered_ = false;
    GtkCssProvider* css_ = nullptr;
    GtkWidget* root_ = nullptr;
    GtkWidget* backdrop_ = nullptr;
    GtkWidget* disc_ = nullptr;
    GtkWidget* track_ = nullptr;
    GtkWidget* title_ = nullptr;
    GtkWidget* tagline_ = nullptr;
    GtkWidget* message_ = nullptr;
    GtkWidget* failureMessage_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* stages_[3] = {};
    GtkWidget* footer_ = nullptr;
    GtkWidget* retry_ = nullptr;
    GdkTexture* reducedBackdrop_ = nullptr;
    int backdropWidth_ = 0;
    int backdropHeight_ = 0;
    guint tickId_ = 0;
    std::optional<std::chrono::steady_clock::time_point> animationStart_;
    bool firstFrameSeen_ = false;
    gulong afterPaintId_ = 0;
    GdkFrameClock* paintClock_ = nullptr;
    std::function<void()> retryHandler_;
    std::function<void()> firstFrameHandler_;
    std::function<void()> hiddenHandler_;
};

}  // namespace lirano::gtk
