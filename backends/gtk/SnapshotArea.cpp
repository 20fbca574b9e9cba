/*
 * Defines a GtkWidget subclass whose snapshot handler forwards to a stored C++ function.
 * snapshotAreaNew puts that function on the heap, and finalize deletes it, so its captures last
 * until the widget's last reference goes.
 */
#include "SnapshotArea.h"

#include "CallbackGuard.h"

namespace {

struct LiranoSnapshotArea {
    GtkWidget parent;
    // Held by pointer because GObject allocates the instance as plain memory and runs no C++
    // constructor or destructor for it.
    lirano::gtk::SnapshotFunction* draw;
};

struct LiranoSnapshotAreaClass {
    GtkWidgetClass parent;
};

G_DEFINE_TYPE(LiranoSnapshotArea, lirano_snapshot_area, GTK_TYPE_WIDGET)

void lirano_snapshot_area_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    lirano::gtk::guard("snapshot area", [&] {
        auto* self = reinterpret_cast<LiranoSnapshotArea*>(widget);
        const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
        // The pointer is null until snapshotAreaNew sets it, and calling an empty std::function
        // would throw.
        if (self->draw && *self->draw && width > 0 && height > 0)
            (*self->draw)(snapshot, width, height);
    });
}

void lirano_snapshot_area_finalize(GObject* object) {
    auto* self = reinterpret_cast<LiranoSnapshotArea*>(object);
    delete self->draw;
    self->draw = nullptr;
    // Chaining up comes last, since the parent class tears down the rest of the object.
    G_OBJECT_CLASS(lirano_snapshot_area_parent_class)->finalize(object);
}

void lirano_snapshot_area_class_init(LiranoSnapshotAreaClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = lirano_snapshot_area_finalize;
    GTK_WIDGET_CLASS(klass)->snapshot = lirano_snapshot_area_snapshot;
}

void lirano_snapshot_area_init(LiranoSnapshotArea* self) { self->draw = nullptr; }

}  // namespace

namespace lirano::gtk {

GtkWidget* snapshotAreaNew(SnapshotFunction draw) {
    auto* widget = static_cast<GtkWidget*>(g_object_new(lirano_snapshot_area_get_type(), nullptr));
    reinterpret_cast<LiranoSnapshotArea*>(widget)->draw = new SnapshotFunction(std::move(draw));
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    return widget;
}

}  // namespace lirano::gtk
