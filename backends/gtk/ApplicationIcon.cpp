#include "ApplicationIcon.h"

#include <gtk/gtk.h>

namespace lirano::gtk {

std::filesystem::path iconDirectoryOf(const std::filesystem::path& bundle) {
    return bundle / "Contents" / "Resources" / "icons";
}

void useApplicationIcon(const std::optional<std::filesystem::path>& bundle) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    // After the system's folders: an installed icon of the same name wins.
    if (bundle)
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), iconDirectoryOf(*bundle).c_str());
    gtk_window_set_default_icon_name(LIRANO_BUNDLE_IDENTIFIER);
}

}  // namespace lirano::gtk
