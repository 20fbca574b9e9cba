// The main window carries the application's icon where X11 taskbars and
// window managers read it (_NET_WM_ICON), taken from the bundle's own icon
// folder when, as here, the program runs from the build tree.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ApplicationIcon.h"
#include "ShellWindow.h"
#include "support/WindowTestSupport.h"
#include "support/X11Desktop.h"

namespace lirano::gtk::testing {
namespace {

namespace fs = std::filesystem;

// A PNG as non-premultiplied ARGB, the form of _NET_WM_ICON.
std::optional<WindowIcon> loadIcon(const fs::path& file) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!pixbuf) {
        g_clear_error(&error);
        return std::nullopt;
    }
    WindowIcon icon;
    icon.width = gdk_pixbuf_get_width(pixbuf);
    icon.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < icon.height; ++y)
        for (int x = 0; x < icon.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            const std::uint32_t alpha = channels == 4 ? p[3] : 255;
            icon.argb.push_back(alpha << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    g_object_unref(pixbuf);
    return icon;
}

// The same colour with its channels multiplied by its alpha.
std::uint32_t premultiplied(std::uint32_t argb) {
    const std::uint32_t alpha = argb >> 24;
    std::uint32_t result = alpha << 24;
    for (int shift : {16, 8, 0})
        result |= (((argb >> shift) & 0xff) * alpha + 127) / 255 << shift;
    return result;
}

bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift : {24, 16, 8, 0})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 2)
            return false;
    return true;
}

// Equal but for rounding. _NET_WM_ICON is meant to hold straight colours;
// GTK 4.8 writes them premultiplied, which is the same image to a taskbar
// that draws it over its own background (either form is taken).
bool sameImage(const WindowIcon& shown, const WindowIcon& expected) {
    if (shown.width != expected.width || shown.height != expected.height || shown.argb.size() != expected.argb.size())
        return false;
    for (std::size_t i = 0; i < shown.argb.size(); ++i) {
        if ((shown.argb[i] >> 24) == 0 && (expected.argb[i] >> 24) == 0)
            continue;  // fully transparent: no colour to compare
        if (!near(shown.argb[i], expected.argb[i]) && !near(shown.argb[i], premultiplied(expected.argb[i])))
            return false;
    }
    return true;
}

TEST(WindowIconTest, TheMainWindowShowsTheBundlesIconOnX11) {
    if (!ensureGtk())
        GTEST_SKIP() << "no display";
    if (!haveX11Input())
        GTEST_SKIP() << "not an X11 display";
    const fs::path bundle = LIRANO_TEST_BUNDLE_DIR;
    const fs::path sized = iconDirectoryOf(bundle) / "hicolor" / "48x48" / "apps" / (LIRANO_BUNDLE_IDENTIFIER ".png");
    const auto expected = loadIcon(sized);
    if (!expected)
        GTEST_SKIP() << "the bundle has no bitmap icons (no rsvg-convert at build time)";

    useApplicationIcon(bundle);
    GtkApplication* app = gtk_application_new("pro.tamsel.lirano.music.icontest", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    {
        ShellWindow window(app, WindowSpec{});
        window.makeKeyAndOrderFront();
        std::vector<WindowIcon> icons;
        ASSERT_TRUE(spinUntil([&] {
            icons = windowIcons(window.window());
            return !icons.empty();
        })) << "the window offers no icon";
        const WindowIcon* same = nullptr;
        std::string sizes;
        for (const auto& icon : icons) {
            sizes += " " + std::to_string(icon.width) + "x" + std::to_string(icon.height);
            if (icon.width == expected->width && sameImage(icon, *expected))
                same = &icon;
        }
        EXPECT_NE(same, nullptr) << "none of the window's icons (" << sizes << ") is the application's 48 px icon";
    }
    g_object_unref(app);
}

}  // namespace
}  // namespace lirano::gtk::testing
