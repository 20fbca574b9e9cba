// The main window's sizes are its content's: the web view and the launch
// screen get 1200 by 820 at first and never less than 900 by 650, with the
// menu bar added on top rather than taken from them.
#include <gtest/gtest.h>

#include "GtkMenus.h"
#include "ShellWindow.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

class WindowSizeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ensureGtk())
            GTEST_SKIP() << "no display";
        app_ = gtk_application_new("pro.tamsel.lirano.music.sizetest", G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(app_), nullptr, nullptr));
        menus_ = std::make_unique<GtkMenus>(app_, [] { return std::string("Lirano Music"); }, [] { return nullptr; });
        MenuItem quit{"quit", "退出Lirano Music", "terminate:", "q", KeyModifier::Command, false};
        MenuItem copy{"copy", "复制", "copy:", "c", KeyModifier::Command, false};
        menus_->setMainMenu(MenuModel{{Menu{"", {quit}}, Menu{"编辑", {copy}}}}, [](const std::string&) {});
        // As the application builds it: window, minimum, web view, launch screen.
        window_ = std::make_unique<ShellWindow>(app_, WindowSpec{});
        window_->setMinimumSize({900, 650});
        page_ = gtk_drawing_area_new();
        window_->setContent(page_);
        launch_ = gtk_drawing_area_new();
        window_->addOverlay(launch_);
        window_->makeKeyAndOrderFront();
        ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(page_) && gtk_widget_get_width(page_) > 0; }));
        settle();
    }
    void TearDown() override {
        window_.reset();
        menus_.reset();
        if (app_)
            g_object_unref(app_);
    }
    void settle() { spinUntil([] { return false; }, std::chrono::milliseconds(300)); }
    static std::pair<int, int> size(GtkWidget* widget) { return {gtk_widget_get_width(widget), gtk_widget_get_height(widget)}; }

    GtkApplication* app_ = nullptr;
    std::unique_ptr<GtkMenus> menus_;
    std::unique_ptr<ShellWindow> window_;
    GtkWidget* page_ = nullptr;
    GtkWidget* launch_ = nullptr;
};

TEST_F(WindowSizeTest, TheContentGetsTheDefaultSizeBelowTheMenuBar) {
    EXPECT_EQ(size(page_), std::make_pair(1200, 820)) << "the web view";
    EXPECT_EQ(size(launch_), std::make_pair(1200, 820)) << "the launch screen";
    EXPECT_GT(gtk_widget_get_height(GTK_WIDGET(window_->window())), 820) << "the menu bar is part of the window";
}

TEST_F(WindowSizeTest, TheMinimumIsTheContentsMinimum) {
    // The window cannot be made smaller than its minimum, which leaves the
    // content exactly its own.
    gtk_window_set_default_size(window_->window(), 1, 1);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_width(page_) < 1200; }, std::chrono::seconds(10)));
    settle();
    EXPECT_EQ(size(page_), std::make_pair(900, 650));
    EXPECT_EQ(size(launch_), std::make_pair(900, 650));
    int minimumHeight = 0, minimumWidth = 0;
    gtk_widget_measure(GTK_WIDGET(window_->window()), GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(window_->window()), GTK_ORIENTATION_VERTICAL, -1, &minimumHeight, nullptr, nullptr, nullptr);
    EXPECT_EQ(minimumWidth, 900);
    EXPECT_GT(minimumHeight, 650);
}

}  // namespace
}  // namespace lirano::gtk::testing
