// The launch screen's surface in a real window: it shows what the state
// says, its retry button reaches the handler, and the animation setting is
// read from GTK.
#include <gtest/gtest.h>

#include "DesktopWorkspace.h"
#include "GtkLaunchSurface.h"
#include "launch/MusicLaunchView.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

// Renders hand-made LaunchScreenState values into a GtkLaunchSurface inside a presented window,
// then reads the widget tree back through GTK. This helper flattens the tree depth first, parent
// before children, and visibleTexts, findButton and withRole search that flat list, so the tests
// rest on widget kinds, roles and tree order and not on the surface's own members. The two window
// tests wait for a first frame or for mapping before they check, because both come from the
// running main loop. The last test needs no window: it flips a process-wide GTK setting and asks
// DesktopWorkspace for the result.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    out.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collect(child, out);
}

// gtk_widget_is_visible also looks at the ancestors, so a label inside a hidden box is left out,
// as is an empty one. A button's title is included because it is a label below the button. The
// texts come in tree order, which the exact comparison in the first test relies on.
std::vector<std::string> visibleTexts(GtkWidget* root) {
    std::vector<GtkWidget*> all;
    collect(root, all);
    std::vector<std::string> texts;
    for (GtkWidget* widget : all)
        if (GTK_IS_LABEL(widget) && gtk_widget_is_visible(widget) && *gtk_label_get_text(GTK_LABEL(widget)))
            texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    return texts;
}

// Takes the first button in tree order, hidden or not, so the caller has to check visibility
// itself; null means there is none.
GtkWidget* findButton(GtkWidget* root) {
    std::vector<GtkWidget*> all;
    collect(root, all);
    for (GtkWidget* widget : all)
        if (GTK_IS_BUTTON(widget))
            return widget;
    return nullptr;
}

LaunchScreenState state(bool visible, bool retryShown) {
    LaunchScreenState s;
    s.visible = visible;
    s.brand = "Lirano Music";
    s.tagline = "让每个灵感，都有自己的旋律。";
    s.footer = "本机创作 · 作品留在你的电脑";
    s.message = "尚未选择存储位置。";
    // The failure color alone does not make a failure: the failure flag is not set here, and the
    // alert test sets it on its own copy.
    s.messageColor = MusicLaunchView::failureMessageColor;
    s.stages = {{"✓  启动服务", MusicLaunchView::doneStageColor}, {"○  连接工作区", MusicLaunchView::currentStageColor},
                {"○  准备创作", MusicLaunchView::waitingStageColor}};
    s.retryTitle = "重新连接本机服务";
    s.retryHidden = !retryShown;
    s.shimmerX = MusicLaunchView::restingShimmerX;
    return s;
}

TEST(LaunchSurfaceTest, ShowsTheStateAndHandsOnARetry) {
    if (!ensureGtk())
        GTEST_SKIP() << "no display";
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    GtkLaunchSurface surface(MusicLaunchView::look());
    gtk_window_set_child(GTK_WINDOW(window), surface.widget());
    int retries = 0;
    surface.onRetryPressed([&] { ++retries; });
    bool painted = false;
    // Registered before the window is presented, so the first frame cannot pass unheard.
    surface.onFirstFrame([&] { painted = true; });
    surface.render(state(true, true));
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(spinUntil([&] { return painted; })) << "no first frame was reported";

    const auto texts = visibleTexts(surface.widget());
    // The spaced-out first line is in no field of the rendered state; the other eight texts are
    // its brand, tagline, message, three stages, footer and retry title.
    const std::vector<std::string> expected{"L I R A N O   M U S I C", "Lirano Music", "让每个灵感，都有自己的旋律。",
                                            "尚未选择存储位置。", "✓  启动服务", "○  连接工作区", "○  准备创作",
                                            "本机创作 · 作品留在你的电脑", "重新连接本机服务"};
    EXPECT_EQ(texts, expected);
    GtkWidget* retry = findButton(surface.widget());
    ASSERT_TRUE(retry && gtk_widget_is_visible(retry));
    // A button's activation shows its press briefly before it counts as a click.
    gtk_widget_activate(retry);
    EXPECT_TRUE(spinUntil([&] { return retries == 1; }, std::chrono::seconds(5)));

    // Hidden retry and hidden screen: nothing of it takes input any more.
    surface.render(state(true, false));
    EXPECT_FALSE(gtk_widget_is_visible(retry));
    surface.render(state(false, false));
    // This reads the widget's own flag, not its ancestors', so the surface has to hide its root
    // widget itself.
    EXPECT_FALSE(gtk_widget_get_visible(surface.widget()));
    gtk_window_destroy(GTK_WINDOW(window));
}

// Hidden widgets match too, unlike in visibleTexts: the alert has to be found while it is still
// hidden.
GtkWidget* withRole(GtkWidget* root, GtkAccessibleRole role) {
    std::vector<GtkWidget*> all;
    collect(root, all);
    for (GtkWidget* widget : all)
        if (gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)) == role)
            return widget;
    return nullptr;
}

TEST(LaunchSurfaceTest, AFailureIsAnAlertShownAnewForEachTextAndTheStagesAProgressBar) {
    if (!ensureGtk())
        GTEST_SKIP() << "no display";
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    GtkLaunchSurface surface(MusicLaunchView::look());
    gtk_window_set_child(GTK_WINDOW(window), surface.widget());
    LaunchScreenState s = state(true, false);
    s.message = "正在连接工作区…";
    s.messageColor = MusicLaunchView::normalMessageColor;
    // One of the three stages that state() fills in is done, hence the fraction of 1/3 expected
    // below.
    s.stagesDone = 1;
    s.currentStage = "连接工作区";
    surface.render(s);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(surface.widget()); }));

    // The stage row's progress, for assistive technologies.
    GtkWidget* progress = withRole(surface.widget(), GTK_ACCESSIBLE_ROLE_PROGRESS_BAR);
    ASSERT_TRUE(progress && GTK_IS_PROGRESS_BAR(progress));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress)), 1.0 / 3);
    EXPECT_TRUE(gtk_widget_get_visible(progress));

    // A screen reader announces an alert as it is shown: each failure text
    // shows it anew, the same text again does not, and a plain message is
    // no alert.
    GtkWidget* alert = withRole(surface.widget(), GTK_ACCESSIBLE_ROLE_ALERT);
    ASSERT_TRUE(alert && GTK_IS_LABEL(alert));
    int shown = 0;
    // "map" fires whenever the label goes from unmapped to mapped, so the count says how often it
    // was shown. The unary plus turns the lambda into the plain function pointer that G_CALLBACK
    // can cast.
    g_signal_connect(alert, "map", G_CALLBACK(+[](GtkWidget*, gpointer count) { ++*static_cast<int*>(count); }), &shown);
    EXPECT_FALSE(gtk_widget_get_visible(alert));
    const auto failure = [&](const char* text) {
        LaunchScreenState f = s;
        f.message = text;
        f.failure = true;
        f.messageColor = MusicLaunchView::failureMessageColor;
        f.retryHidden = false;
        surface.render(f);
        // The condition never holds, so this just runs the main loop for 100 ms and lets a delayed
        // showing happen before the count is read.
        spinUntil([] { return false; }, std::chrono::milliseconds(100));
    };
    failure("尚未选择存储位置。");
    EXPECT_EQ(shown, 1);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(alert)), "尚未选择存储位置。");
    // Nine are the spaced brand, brand, tagline, failure text, three stages, footer and retry
    // title; a tenth would be the failure repeated in the ordinary message label.
    EXPECT_EQ(visibleTexts(surface.widget()).size(), 9u) << "the failure is shown once, as the alert";
    failure("本机服务已停止。");
    // The count goes from 1 to 2 only if the label was unmapped and mapped again; changing the
    // text of a label that stays mapped would leave it at 1.
    EXPECT_EQ(shown, 2) << "a new failure text was not announced";
    failure("本机服务已停止。");
    EXPECT_EQ(shown, 2) << "an unchanged failure was announced again";
    surface.render(s);
    EXPECT_FALSE(gtk_widget_get_visible(alert));
    gtk_window_destroy(GTK_WINDOW(window));
}

// GtkSettings is shared by the whole process, so the order matters beyond this test: it ends with
// animations switched on.
TEST(LaunchSurfaceTest, ReduceMotionFollowsGtksAnimationSetting) {
    if (!ensureGtk())
        GTEST_SKIP() << "no display";
    DesktopWorkspace workspace;
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    EXPECT_TRUE(workspace.reduceMotion());
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
    EXPECT_FALSE(workspace.reduceMotion());
}

}  // namespace
}  // namespace lirano::gtk::testing
