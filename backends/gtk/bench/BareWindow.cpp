// Baselines for the application's figures, measured in the same run: a bare
// GTK 4 window, and a bare GTK 4 window with a WebKitWebView loading a page.
// Built twice: lirano-bare-window links GTK only, lirano-bare-webkit-window
// links WebKitGTK as well (and maps it at start, as any program linked to
// it does), so the cost of linking WebKit shows beside the window's own.
//
//   lirano-bare-window [--window]        first frame, ms after process start
//   lirano-bare-webkit-window --window   the same, WebKit linked
//   lirano-bare-webkit-window --webkit URL S
//                                        loads URL, waits S seconds, prints
//                                        the first frame, the load time and
//                                        its own peak RSS, then stays until killed
#include <gtk/gtk.h>
#if LIRANO_BARE_WEBKIT
#include <webkit/webkit.h>
#endif

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

double millisecondsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::size_t at = text.rfind(')') + 2;
    for (int field = 3; field < 22; ++field)
        at = text.find(' ', at) + 1;
    const double ticks = std::strtod(text.c_str() + at, nullptr);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6 - ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

#if LIRANO_BARE_WEBKIT
long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}
#endif

struct State {
    const char* url = nullptr;
    double settleSeconds = 3;
    double firstFrame = -1;
    double loaded = -1;
    gulong paintId = 0;
};

void afterPaint(GdkFrameClock* clock, gpointer data) {
    auto* state = static_cast<State*>(data);
    g_signal_handler_disconnect(clock, state->paintId);
    state->firstFrame = millisecondsSinceProcessStart();
    std::printf("first_frame_ms %.1f\n", state->firstFrame);
    std::fflush(stdout);
    if (!state->url)
        std::exit(0);
}

void draw(GtkDrawingArea* area, cairo_t* cr, int, int, gpointer data) {
    auto* state = static_cast<State*>(data);
    cairo_set_source_rgb(cr, 0.045, 0.035, 0.065);
    cairo_paint(cr);
    if (!state->paintId)
        state->paintId = g_signal_connect(gtk_widget_get_frame_clock(GTK_WIDGET(area)), "after-paint",
                                          G_CALLBACK(afterPaint), state);
}

#if LIRANO_BARE_WEBKIT
void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (event != WEBKIT_LOAD_FINISHED || state->loaded >= 0)
        return;
    state->loaded = millisecondsSinceProcessStart();
    std::printf("loaded_ms %.1f\n", state->loaded);
    std::fflush(stdout);
    g_timeout_add(static_cast<guint>(state->settleSeconds * 1000), [](gpointer) -> gboolean {
        std::printf("peak_rss_kib %ld\n", peakRssKiB());
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
    }, nullptr);
}
#endif

void activate(GtkApplication* application, gpointer data) {
    auto* state = static_cast<State*>(data);
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 820);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_window_set_child(GTK_WINDOW(window), overlay);
#if LIRANO_BARE_WEBKIT
    if (state->url) {
        WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), state);
        gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, state->url);
    }
#endif
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, state, nullptr);
    gtk_widget_set_can_target(area, FALSE);
    if (state->url)
        gtk_widget_set_opacity(area, 0.0);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char** argv) {
    State state;
#if LIRANO_BARE_WEBKIT
    // A call into the library keeps it among the program's needed libraries
    // whatever the linker's defaults.
    (void)webkit_get_major_version();
    if (argc >= 3 && std::strcmp(argv[1], "--webkit") == 0) {
        state.url = argv[2];
        if (argc >= 4)
            state.settleSeconds = std::atof(argv[3]);
    } else
#endif
    if (argc >= 2 && std::strcmp(argv[1], "--window") != 0) {
        std::fprintf(stderr, LIRANO_BARE_WEBKIT ? "usage: %s [--window] | --webkit URL [settle-seconds]\n"
                                                : "usage: %s [--window]\n", argv[0]);
        return 2;
    }
    GtkApplication* application = gtk_application_new("pro.tamsel.lirano.bare", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), &state);
    char* args[] = {argv[0], nullptr};
    return g_application_run(G_APPLICATION(application), 1, args);
}
