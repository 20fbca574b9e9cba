#pragma once
// A widget that draws itself with render nodes, as GtkDrawingArea draws
// with Cairo. A Cairo drawing becomes a recording that GTK's Cairo renderer
// replays through a temporary image of the widget's whole size; for a
// picture the size of the window that costs more than the picture, while a
// texture node is scaled straight onto the window.
#include <gtk/gtk.h>

#include <functional>

namespace lirano::gtk {

// Runs on the main thread whenever GTK snapshots the widget, with its size.
using SnapshotFunction = std::function<void(GtkSnapshot* snapshot, int width, int height)>;

// A new floating widget that expands both ways; `draw` lives as long as it.
GtkWidget* snapshotAreaNew(SnapshotFunction draw);

}  // namespace lirano::gtk
