// The launch screen's backdrop, painted once at a reduced resolution and
// scaled up by GTK's renderer, is the same picture as the backdrop painted
// at full size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "GtkLaunchSurface.h"
#include "launch/MusicLaunchView.h"

namespace lirano::gtk {
namespace {

struct Difference {
    int largest = 0;  // of any channel of any pixel
    double mean = 0;  // over all channels of all pixels
};

Difference channelDifference(cairo_surface_t* a, cairo_surface_t* b) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
    const unsigned char* rowsA = cairo_image_surface_get_data(a);
    const unsigned char* rowsB = cairo_image_surface_get_data(b);
    const int strideA = cairo_image_surface_get_stride(a), strideB = cairo_image_surface_get_stride(b);
    Difference difference;
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x) {
            const int step = std::abs(rowsA[y * strideA + x] - rowsB[y * strideB + x]);
            difference.largest = std::max(difference.largest, step);
            sum += step;
        }
    difference.mean = sum / (static_cast<double>(width) * height * 4);
    return difference;
}

cairo_surface_t* painted(int width, int height, const std::function<void(cairo_t*)>& paint) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    return surface;
}

LaunchScreenLook translucentLook() {
    LaunchScreenLook look = MusicLaunchView::look();
    for (auto& color : look.background.colors)
        color.alpha = 0.5;
    return look;
}

TEST(LaunchBackdropTest, TheScaledReducedCopyLooksLikeTheFullPainting) {
    // GSK registers its node types with its first node type.
    g_type_ensure(GSK_TYPE_TEXTURE_NODE);
    // The shipped look is opaque; a base that is not keeps its alpha.
    // Premultiplied storage at half alpha has half the steps, hence the
    // translucent base's larger bound on the mean.
    const struct {
        const char* name;
        LaunchScreenLook look;
        double meanBound;
    } looks[] = {{"opaque", MusicLaunchView::look(), 0.25}, {"translucent", translucentLook(), 0.35}};
    // The first window, the smallest one, and sizes that do not divide evenly.
    for (const auto& [name, look, meanBound] : looks)
    for (const auto& [width, height] : {std::pair{1200, 820}, {900, 650}, {1001, 777}, {2560, 1411}}) {
        SCOPED_TRACE(std::string(name) + " " + std::to_string(width) + "x" + std::to_string(height));
        cairo_surface_t* full = painted(width, height, [&](cairo_t* cr) {
            GtkLaunchSurface::paintBackdrop(cr, look, width, height);
        });
        GdkTexture* reduced = GtkLaunchSurface::reducedBackdrop(look, width, height);
        // A small fraction of the pixels is painted.
        EXPECT_LE(gdk_texture_get_width(reduced) * gdk_texture_get_height(reduced), width * height / 9);
        // The node the screen's snapshot holds, drawn as the Cairo renderer draws it.
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        GskRenderNode* node = gsk_texture_node_new(reduced, &bounds);
        cairo_surface_t* scaled = painted(width, height, [&](cairo_t* cr) { gsk_render_node_draw(node, cr); });
        // At most two steps of 255 anywhere (the reduced copy's own
        // rounding, then the interpolation between its pixels), and hardly
        // any on average: nothing an eye tells apart.
        const Difference difference = channelDifference(full, scaled);
        EXPECT_LE(difference.largest, 2);
        EXPECT_LT(difference.mean, meanBound);
        cairo_surface_destroy(scaled);
        gsk_render_node_unref(node);
        g_object_unref(reduced);
        cairo_surface_destroy(full);
    }
}

}  // namespace
}  // namespace lirano::gtk
