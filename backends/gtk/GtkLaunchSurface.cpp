/*
 * Builds the launch screen as a GTK widget tree and paints its moving parts with Cairo. The
 * constructor makes the widgets and a style sheet from a fixed look; after that, render() takes a
 * whole new state, compares it with the last one and updates labels, accessibility, focus and
 * animation. Animations hold no running values: a tick callback merely queues redraws, and the
 * draw functions work out positions from the time since a shared start. The backdrop is painted
 * once per size into a small texture and stretched. The first snapshot taken with a handler set
 * also arranges a single report once that frame is painted.
 */
#include "GtkLaunchSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "CallbackGuard.h"
#include "SnapshotArea.h"

namespace lirano::gtk {

namespace {

// Channels from 0 to 1 become whole numbers from 0 to 255, rounded to the nearest, while alpha
// stays a fraction with three decimals: a red of 0.5 gives 127.5 and so 128.
std::string css(const Rgba& color) {
    char text[96];
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", static_cast<int>(std::lround(color.red * 255)),
                  static_cast<int>(std::lround(color.green * 255)), static_cast<int>(std::lround(color.blue * 255)),
                  color.alpha);
    return text;
}

int weight(FontWeight value) {
    switch (value) {
    case FontWeight::Regular: return 400;
    case FontWeight::Medium: return 500;
    case FontWeight::Semibold: return 600;
    case FontWeight::Bold: return 700;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new weight is added without a number here.
    return 400;
}

// The selector is used as given, so callers include the leading dot of a class.
std::string textRule(const std::string& selector, const TextStyle& style) {
    return selector + " { font-size: " + std::to_string(style.size) + "px; font-weight: " +
           std::to_string(weight(style.weight)) + "; color: " + css(style.color) + "; }\n";
}

void setSource(cairo_t* cr, const Rgba& color) { cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha); }

// Unit coordinates of the look have their origin at the lower-left corner;
// Cairo's at the upper-left.
double flippedY(double unitY, double y, double height) { return y + (1 - unitY) * height; }

// The caller owns the returned pattern and must destroy it. The rectangle is given in Cairo's
// coordinates with y pointing down; the gradient's own points are fractions of that rectangle.
cairo_pattern_t* pattern(const Gradient& gradient, double x, double y, double width, double height) {
    cairo_pattern_t* result = nullptr;
    if (gradient.kind == GradientKind::Axial) {
        result = cairo_pattern_create_linear(x + gradient.start.x * width, flippedY(gradient.start.y, y, height),
                                             x + gradient.end.x * width, flippedY(gradient.end.y, y, height));
    } else {
        // An elliptical radial gradient: centred on the start point, reaching
        // the end point's distance along each axis; drawn as a unit circle
        // under a scaling matrix.
        const double cx = x + gradient.start.x * width;
        const double cy = flippedY(gradient.start.y, y, height);
        // The floor keeps both radii above zero, since a gradient whose two points share an x or a
        // y would otherwise divide by zero in the scale below.
        const double rx = std::max(1e-6, std::fabs(gradient.end.x - gradient.start.x) * width);
        const double ry = std::max(1e-6, std::fabs(gradient.end.y - gradient.start.y) * height);
        result = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
        cairo_matrix_t matrix;
        // A pattern matrix maps drawing coordinates to pattern coordinates, so it holds the
        // inverse of the wanted placement, and the translation applies before the scale. With cx
        // 200 and rx 50, x = 250 becomes (250 - 200) / 50 = 1, the rim of the unit circle. Beyond
        // the rim Cairo goes on with the last colour, up to the clip the caller sets.
        cairo_matrix_init_scale(&matrix, 1 / rx, 1 / ry);
        cairo_matrix_translate(&matrix, -cx, -cy);
        cairo_pattern_set_matrix(result, &matrix);
    }
    const std::size_t count = gradient.colors.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Rgba& c = gradient.colors[i];
        // Colours are spread evenly: three land at 0, 0.5 and 1. A single colour sits at 0, which
        // also avoids dividing by zero.
        const double offset = count > 1 ? static_cast<double>(i) / static_cast<double>(count - 1) : 0;
        cairo_pattern_add_color_stop_rgba(result, offset, c.red, c.green, c.blue, c.alpha);
    }
    return result;
}

// The clip set here narrows the one already in force, which is how the disc face and the shimmer
// keep their rounded outlines. Save and restore give the caller back its clip and source.
void fillGradient(cairo_t* cr, const Gradient& gradient, double x, double y, double width, double height) {
    cairo_pattern_t* fill = pattern(gradient, x, y, width, height);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    cairo_set_source(cr, fill);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_pattern_destroy(fill);
}

// Only adds the outline to the current path; the caller then fills it or clips to it. The radius
// is held to half the shorter side, so a 10 by 4 rectangle asked for a radius of 8 gets 2 and the
// corner arcs do not overlap.
void roundedRect(cairo_t* cr, double x, double y, double width, double height, double radius) {
    radius = std::min({radius, width / 2, height / 2});
    // Without a new sub-path, Cairo would join an earlier current point to the first arc with a
    // straight line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -std::numbers::pi / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, std::numbers::pi / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cairo_arc(cr, x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cairo_close_path(cr);
}

// Pango takes 16-bit channels and keeps alpha in an attribute of its own, so 0.5 becomes 32768.
// These attributes win over the colour in the style sheet, which lets the state recolour a label
// without new CSS. The list owns the attributes put into it, and the label holds its own reference
// to the list.
void setLabelColor(GtkWidget* label, const Rgba& color) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_foreground_new(static_cast<guint16>(std::lround(color.red * 65535)),
                                                                  static_cast<guint16>(std::lround(color.green * 65535)),
                                                                  static_cast<guint16>(std::lround(color.blue * 65535))));
    pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(static_cast<guint16>(std::lround(color.alpha * 65535))));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
}

GtkWidget* label(const char* cssClass) {
    GtkWidget* widget = gtk_label_new("");
    gtk_widget_add_css_class(widget, cssClass);
    gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(widget, GTK_ALIGN_CENTER);
    return widget;
}

void setText(GtkWidget* label, const std::string& text) {
    // Render passes all texts each time, so a label whose text is unchanged is left alone.
    if (text != gtk_label_get_text(GTK_LABEL(label)))
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// Pictures and lines that only decorate: a screen reader skips them.
void hideFromAssistiveTechnologies(GtkWidget* widget) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

// A drawing with nothing to say to a screen reader.
GtkWidget* decorationArea() {
    return GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
}

// The status message as a label: a plain one, or an alert that a screen
// reader announces as it appears. Both look alike; the accessible role is
// fixed once a widget is made, so a failure gets a label of its own.
GtkWidget* messageLabel(GtkAccessibleRole role) {
    GtkWidget* widget = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", role, nullptr));
    gtk_widget_add_css_class(widget, "lirano-launch-message");
    gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(widget, GTK_ALIGN_CENTER);
    gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
    // Brings the natural width of the wrapping label down to about one character, so the size
    // request set in the constructor decides its width. A long message then wraps to more lines
    // and does not widen the panel.
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
    return widget;
}

}  // namespace

// The class names here must match those the constructor puts on the widgets; a name changed on one
// side only loses its style without any error.
std::string GtkLaunchSurface::stylesheet(const LaunchScreenLook& look) {
    std::string sheet;
    sheet += ".lirano-launch-panel { background-color: " + css(look.panelBackground) +
             "; border-radius: " + std::to_string(look.panelCornerRadius) + "px; border: " +
             std::to_string(look.panelBorderWidth) + "px solid " + css(look.panelBorderColor) + "; }\n";
    sheet += textRule(".lirano-launch-spaced", look.spacedBrandStyle);
    sheet += textRule(".lirano-launch-title", look.titleStyle);
    sheet += textRule(".lirano-launch-tagline", look.taglineStyle);
    sheet += textRule(".lirano-launch-message", look.messageStyle);
    sheet += textRule(".lirano-launch-stage", look.stageStyle);
    sheet += textRule(".lirano-launch-footer", look.footerStyle);
    // The border takes the tint's red, green and blue but an alpha of its own, 0.35, whatever the
    // tint's alpha is.
    sheet += ".lirano-launch-retry { color: " + css(look.retryTint) + "; font-size: 13px; font-weight: 500; " +
             (look.retryRoundedLarge ? "padding: 6px 20px; min-height: 20px; border-radius: 8px; " : "") +
             "background: rgba(255,255,255,0.08); border: 1px solid " + css(Rgba{look.retryTint.red, look.retryTint.green, look.retryTint.blue, 0.35}) + "; box-shadow: none; }\n";
    sheet += ".lirano-launch-retry:hover { background: rgba(255,255,255,0.14); }\n";
    // The progress bar is there for assistive technologies only: the drawn
    // track beneath it is what the eye sees.
    sheet += ".lirano-launch-progress { opacity: 0; min-width: 0; min-height: 0; }\n";
    // The trough and the bar inside it are CSS nodes of their own, and a theme may give them
    // minimum sizes that the rule on the outer widget does not undo.
    sheet += ".lirano-launch-progress trough, .lirano-launch-progress progress { min-width: 0; min-height: 0; "
             "border: none; padding: 0; margin: 0; }\n";
    return sheet;
}

GtkLaunchSurface::GtkLaunchSurface(const LaunchScreenLook& look) : look_(look) {
    css_ = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css_, stylesheet(look_).c_str(), -1);
    // The provider applies to the whole display and not just to this widget tree, hence the
    // prefixed class names and the removal in the destructor.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css_),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    root_ = gtk_overlay_new();
    // A new widget has a floating reference that its first parent would take. Sinking it makes
    // this object an owner, so the root survives being taken out of a window until the destructor
    // lets go.
    g_object_ref_sink(root_);
    gtk_widget_add_css_class(root_, "lirano-launch");
    backdrop_ = snapshotAreaNew([this](GtkSnapshot* snapshot, int width, int height) {
        snapshotBackdrop(snapshot, width, height);
    });
    hideFromAssistiveTechnologies(backdrop_);
    gtk_overlay_set_child(GTK_OVERLAY(root_), backdrop_);

    GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(panel, "lirano-launch-panel");
    // This is a minimum: content that needs more room makes the panel grow.
    gtk_widget_set_size_request(panel, static_cast<int>(look_.panelWidth), static_cast<int>(look_.panelHeight));
    gtk_widget_set_halign(panel, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(panel, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(root_), panel);

    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    // The stack claims the panel's full height, and its centre alignment then places the content
    // in the middle of it.
    gtk_widget_set_vexpand(stack, TRUE);
    gtk_box_append(GTK_BOX(panel), stack);

    // The letter-spaced brand repeats the title letter by letter.
    GtkWidget* spaced = label("lirano-launch-spaced");
    gtk_label_set_text(GTK_LABEL(spaced), look_.spacedBrand.c_str());
    hideFromAssistiveTechnologies(spaced);
    disc_ = decorationArea();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(disc_), static_cast<int>(look_.discSize));
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(disc_), static_cast<int>(look_.discSize));
    // The area is handed a bare pointer to this object with no destroy notice, so it must not be
    // drawn after the surface is gone. The same holds for the track below.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(disc_), &GtkLaunchSurface::drawDisc, this, nullptr);
    gtk_widget_set_halign(disc_, GTK_ALIGN_CENTER);
    title_ = label("lirano-launch-title");
    tagline_ = label("lirano-launch-tagline");
    message_ = messageLabel(GTK_ACCESSIBLE_ROLE_LABEL);
    failureMessage_ = messageLabel(GTK_ACCESSIBLE_ROLE_ALERT);
    gtk_widget_set_visible(failureMessage_, FALSE);
    // Both message labels ask for the same room, and get the same top margin further down, so
    // switching between them does not move the rows below when their text takes the same space.
    for (GtkWidget* widget : {message_, failureMessage_})
        gtk_widget_set_size_request(widget, static_cast<int>(look_.messageWidth),
                                    static_cast<int>(look_.messageMinimumHeight));
    track_ = decorationArea();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(track_), static_cast<int>(look_.trackWidth));
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(track_), static_cast<int>(look_.trackHeight));
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(track_), &GtkLaunchSurface::drawTrack, this, nullptr);
    // Over the drawn track, the stage row's progress as a progress bar that
    // assistive technologies read (GTK 4.8 gives a value only to its own
    // value widgets); it draws nothing and takes no room of its own.
    GtkWidget* trackBox = gtk_overlay_new();
    gtk_widget_set_halign(trackBox, GTK_ALIGN_CENTER);
    gtk_overlay_set_child(GTK_OVERLAY(trackBox), track_);
    progress_ = gtk_progress_bar_new();
    gtk_widget_add_css_class(progress_, "lirano-launch-progress");
    // Lies on top of the drawn track, so it must let pointer events through.
    gtk_widget_set_can_target(progress_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(trackBox), progress_);
    gtk_overlay_set_measure_overlay(GTK_OVERLAY(trackBox), progress_, FALSE);
    GtkWidget* stageRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, static_cast<int>(look_.stageSpacing));
    gtk_widget_set_halign(stageRow, GTK_ALIGN_CENTER);
    for (auto& stage : stages_) {
        stage = label("lirano-launch-stage");
        gtk_box_append(GTK_BOX(stageRow), stage);
    }
    footer_ = label("lirano-launch-footer");
    retry_ = gtk_button_new_with_label("");
    gtk_widget_add_css_class(retry_, "lirano-launch-retry");
    gtk_widget_set_halign(retry_, GTK_ALIGN_CENTER);
    gtk_widget_set_visible(retry_, FALSE);
    g_signal_connect(retry_, "clicked", G_CALLBACK(&GtkLaunchSurface::retryClicked), this);

    // A stack with one spacing and a few custom ones: each element's top
    // margin is the space after the one before it. Hidden elements take no
    // room, as in a stack view that detaches them.
    struct Entry {
        GtkWidget* widget;
        double spacingBefore;
    } entries[] = {
        {spaced, 0},
        {disc_, look_.spacingAfterSpacedBrand},
        {title_, look_.stackSpacing},
        {tagline_, look_.spacingAfterTitle},
        {message_, look_.spacingAfterTagline},
        {failureMessage_, look_.spacingAfterTagline},
        {trackBox, look_.stackSpacing},
        {stageRow, look_.stackSpacing},
        {footer_, look_.spacingAfterStageRow},
        {retry_, look_.stackSpacing},
    };
    // The array's order is the order from top to bottom, and each margin belongs to the pair of
    // neighbours, so moving an entry means looking at its spacing and the next one's. Fractions
    // are cut off: 7.5 becomes 7 pixels.
    for (const auto& entry : entries) {
        gtk_widget_set_margin_top(entry.widget, static_cast<int>(entry.spacingBefore));
        gtk_box_append(GTK_BOX(stack), entry.widget);
    }
}

GtkLaunchSurface::~GtkLaunchSurface() {
    g_clear_object(&reducedBackdrop_);
    // The callbacks go while the root is still held, as they carry a pointer to this object; the
    // root itself is released last.
    if (tickId_)
        gtk_widget_remove_tick_callback(root_, tickId_);
    // Both are set only between the snapshot that starts the first-frame report and the paint that
    // ends it; afterPaint() clears them, so the handler is not disconnected twice.
    if (afterPaintId_ && paintClock_)
        g_signal_handler_disconnect(paintClock_, afterPaintId_);
    gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css_));
    g_object_unref(css_);
    g_object_unref(root_);
}

void GtkLaunchSurface::render(const LaunchScreenState& state) {
    // The flags from here on compare the new state with the previous one, so they must be worked
    // out before state_ is overwritten. What follows the assignment reads state_ alone.
    const bool animationsChanged =
        state.orbit != state_.orbit || state.bars != state_.bars || state.shimmer != state_.shimmer;
    const bool hidden = state_.visible && !state.visible;
    // A failure is announced when it appears, when its text changes and when
    // the screen comes back with it.
    const bool announce = state.visible && state.failure &&
                          (!rendered_ || !state_.visible || !state_.failure || state.message != state_.message);
    // The retry button takes the focus as it appears, so that Return presses it.
    const bool retryAppears =
        state.visible && !state.retryHidden && (!rendered_ || !state_.visible || state_.retryHidden);
    state_ = state;
    rendered_ = true;
    gtk_widget_set_visible(root_, state_.visible);
    setText(title_, state_.brand);
    setText(tagline_, state_.tagline);
    setText(footer_, state_.footer);
    // One of the two labels is shown at a time. The other is hidden first, and the chosen one gets
    // its text and colour before it appears, so an alert is announced with the new message.
    GtkWidget* shown = state_.failure ? failureMessage_ : message_;
    gtk_widget_set_visible(state_.failure ? message_ : failureMessage_, FALSE);
    setText(shown, state_.message);
    setLabelColor(shown, state_.messageColor);
    // An alert is announced as it is shown: one already shown is shown anew.
    if (announce) {
        gtk_widget_set_visible(failureMessage_, FALSE);
        // GTK 4.8 reports a widget's showing only once assistive
        // technologies know of it, and a widget hidden until now they have
        // never been told of; a change of its focusability tells them.
        gtk_widget_set_focusable(failureMessage_, TRUE);
        gtk_widget_set_focusable(failureMessage_, FALSE);
    }
    gtk_widget_set_visible(shown, TRUE);
    for (std::size_t i = 0; i < 3; ++i) {
        // The row has three labels. With two stages in the state, the third gets the text and
        // colour of a default StageLabel; stages past the third are not shown.
        const StageLabel stage = i < state_.stages.size() ? state_.stages[i] : StageLabel{};
        setText(stages_[i], stage.text);
        setLabelColor(stages_[i], stage.color);
    }
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_),
                                  static_cast<double>(state_.stagesDone) / LaunchScreenState::stageCount);
    // Must follow the fraction above, because setting that makes GTK write its own accessible
    // value between 0 and 1; this replaces it with a count of stages. The arguments are variadic
    // and read back as doubles, so the casts are needed, and -1 ends the list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(progress_), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_MAX, static_cast<double>(LaunchScreenState::stageCount),
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_NOW, static_cast<double>(state_.stagesDone),
                                   GTK_ACCESSIBLE_PROPERTY_LABEL, state_.currentStage.c_str(), -1);
    gtk_button_set_label(GTK_BUTTON(retry_), state_.retryTitle.c_str());
    gtk_widget_set_visible(retry_, !state_.retryHidden);
    // Comes after the button is made visible, since a hidden widget cannot take the focus.
    if (retryAppears)
        gtk_widget_grab_focus(retry_);
    // Animations added anew start from their first value, as a freshly added
    // layer animation would; unchanged ones keep running.
    if (animationsChanged)
        animationStart_.reset();
    // Follows the reset, so that it can set a new start time at once. Hiding the screen alone does
    // not reset the start: when it returns with the same animations they have moved on as if it
    // had stayed visible.
    updateTicking();
    // Needed even without a tick callback: a state that stops an animation or moves a still
    // shimmer would otherwise leave the old picture standing.
    gtk_widget_queue_draw(disc_);
    gtk_widget_queue_draw(track_);
    // Called last, when the widgets already match the new state, and only on the change from
    // visible to hidden.
    if (hidden && hiddenHandler_)
        hiddenHandler_();
}

// The whole part of the cycle counts finished runs and the rest is the position in the current
// one; odd runs go backwards when the animation reverses. From 0 to 10 over 2 s, 2.5 s is cycle
// 1.25: it gives 2.5, or 7.5 when reversing. A duration of zero or less gives the end value and
// avoids the division.
double GtkLaunchSurface::animatedValue(const LaunchAnimation& animation, double seconds) {
    if (animation.duration <= 0)
        return animation.to;
    double cycle = seconds / animation.duration;
    double fraction = cycle - std::floor(cycle);
    if (animation.autoreverses && static_cast<long long>(std::floor(cycle)) % 2 == 1)
        fraction = 1 - fraction;
    return animation.from + (animation.to - animation.from) * fraction;
}

// The steady clock is used so that a change of the system time does not make the animations jump.
double GtkLaunchSurface::elapsed() const {
    if (!animationStart_)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - *animationStart_).count();
}

// A tick callback keeps the frame clock running, so one exists only while the screen is visible
// and something moves. A tickId_ of 0 means there is none, which keeps repeated calls from adding
// a second.
void GtkLaunchSurface::updateTicking() {
    const bool animating = state_.visible && (state_.orbit || state_.shimmer || !state_.bars.empty());
    if (animating && !tickId_) {
        tickId_ = gtk_widget_add_tick_callback(root_, &GtkLaunchSurface::tick, this, nullptr);
    } else if (!animating && tickId_) {
        gtk_widget_remove_tick_callback(root_, tickId_);
        tickId_ = 0;
    }
    if (animating && !animationStart_)
        animationStart_ = std::chrono::steady_clock::now();
}

// Advances nothing itself: the draw functions derive their values from elapsed time, so missed
// frames do not slow an animation. It keeps asking to continue because updateTicking() and the
// destructor remove it by its id.
gboolean GtkLaunchSurface::tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    guard("launch screen frame", [&] {
        auto* self = static_cast<GtkLaunchSurface*>(data);
        gtk_widget_queue_draw(self->disc_);
        gtk_widget_queue_draw(self->track_);
    });
    return G_SOURCE_CONTINUE;
}

void GtkLaunchSurface::paintBackdrop(cairo_t* cr, const LaunchScreenLook& look, double width, double height) {
    fillGradient(cr, look.background, 0, 0, width, height);
    const double midX = width / 2.0, midY = height / 2.0;
    // Frames are given from the centre with the y axis pointing up.
    const auto glow = [&](const Gradient& gradient, const Rect& frame) {
        const double x = midX + frame.x;
        // Turns the frame's upper edge into a distance from the top. At a height of 600, a frame
        // with y -100 and height 200 has its upper edge at 300 - 100 + 200 = 400 from below, so
        // top is 200.
        const double top = height - (midY + frame.y + frame.height);
        fillGradient(cr, gradient, x, top, frame.width, frame.height);
    };
    // The glows are laid over the background in this order, the amber one on top where they
    // overlap.
    glow(look.violetGlow, look.violetFrame);
    glow(look.amberGlow, look.amberFrame);
}

// The caller owns the returned texture.
GdkTexture* GtkLaunchSurface::reducedBackdrop(const LaunchScreenLook& look, int width, int height) {
    // Divides rounding up, and gives at least one pixel even for an empty area. If the reduction
    // were 4, a width of 10 would give (10 + 3) / 4 = 3.
    const int reducedWidth = std::max(1, (width + kBackdropReduction - 1) / kBackdropReduction);
    const int reducedHeight = std::max(1, (height + kBackdropReduction - 1) / kBackdropReduction);
    // Cairo's ARGB32 is GDK's default memory format: premultiplied, in the
    // machine's byte order.
    cairo_surface_t* reduced = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, reducedWidth, reducedHeight);
    cairo_t* cr = cairo_create(reduced);
    // Scales by the real ratio and not by the nominal reduction, so the picture exactly fills a
    // size that was rounded up: 10 units into 3 pixels is 0.3, not 0.25.
    cairo_scale(cr, static_cast<double>(reducedWidth) / std::max(1, width),
                static_cast<double>(reducedHeight) / std::max(1, height));
    paintBackdrop(cr, look, width, height);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so it has to be flushed before the pixels are read directly.
    cairo_surface_flush(reduced);
    const int stride = cairo_image_surface_get_stride(reduced);
    // The bytes are not copied: the GBytes takes over the surface and destroys it when its last
    // reference goes. The texture holds a reference of its own, so dropping ours below does not
    // free the pixels early.
    GBytes* pixels = g_bytes_new_with_free_func(cairo_image_surface_get_data(reduced),
                                                static_cast<gsize>(stride) * static_cast<gsize>(reducedHeight),
                                                reinterpret_cast<GDestroyNotify>(cairo_surface_destroy), reduced);
    GdkTexture* texture = gdk_memory_texture_new(reducedWidth, reducedHeight, GDK_MEMORY_DEFAULT, pixels,
                                                 static_cast<gsize>(stride));
    g_bytes_unref(pixels);
    return texture;
}

void GtkLaunchSurface::snapshotBackdrop(GtkSnapshot* snapshot, int width, int height) {
    // The texture depends on the size and on the look, which stays as the constructor got it, so
    // only a change of size calls for a new one.
    if (!reducedBackdrop_ || backdropWidth_ != width || backdropHeight_ != height) {
        g_clear_object(&reducedBackdrop_);
        reducedBackdrop_ = reducedBackdrop(look_, width, height);
        backdropWidth_ = width;
        backdropHeight_ = height;
    }
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    gtk_snapshot_append_texture(snapshot, reducedBackdrop_, &bounds);
    // The flag stays false while no handler is set, so the frame reported is the first one drawn
    // with a handler in place.
    if (!firstFrameSeen_ && firstFrameHandler_) {
        // The frame this snapshot belongs to is on screen after the clock's paint phase.
        firstFrameSeen_ = true;
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(backdrop_)) {
            paintClock_ = clock;
            afterPaintId_ = g_signal_connect(clock, "after-paint", G_CALLBACK(&GtkLaunchSurface::afterPaint), this);
        }
    }
}

void GtkLaunchSurface::afterPaint(GdkFrameClock* clock, gpointer data) {
    guard("launch screen first frame", [&] {
        auto* self = static_cast<GtkLaunchSurface*>(data);
        // Disconnecting first makes this run for one frame only, and clearing the id and the clock
        // tells the destructor that nothing is left to disconnect.
        g_signal_handler_disconnect(clock, self->afterPaintId_);
        self->afterPaintId_ = 0;
        self->paintClock_ = nullptr;
        // The handler is moved into a local before it is called, so it does not depend on the
        // member while it runs, and self is not touched afterwards.
        if (auto report = std::move(self->firstFrameHandler_))
            report();
    });
}

void GtkLaunchSurface::drawDisc(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
    guard("launch screen disc", [&] {
        auto* self = static_cast<GtkLaunchSurface*>(data);
        const auto& look = self->look_;
        const auto& state = self->state_;
        const double size = look.discSize;
        const double t = self->elapsed();
        // Frames in the look have the y axis pointing up inside the disc.
        const auto top = [size](const Rect& frame) { return size - frame.y - frame.height; };

        const Rect& face = look.discFaceFrame;
        cairo_save(cr);
        // With a disc size of 100, a frame at y 10 and 30 high gets its top at 100 - 10 - 30 = 60.
        // The clip gives the gradient its rounded corners and is lifted before the rings are
        // drawn.
        roundedRect(cr, face.x, top(face), face.width, face.height, look.discFaceCornerRadius);
        cairo_clip(cr);
        fillGradient(cr, look.discFace, face.x, top(face), face.width, face.height);
        cairo_restore(cr);

        setSource(cr, look.ringStroke);
        cairo_set_line_width(cr, look.ringLineWidth);
        for (const auto& ring : look.rings) {
            const double r = ring.size / 2;
            cairo_new_path(cr);
            // One origin serves both axes, measured from the left and from the bottom. A ring of
            // size 60 with origin 20 in a disc of 100 has radius 30 and its centre at 50, 50.
            cairo_arc(cr, ring.origin + r, size - ring.origin - r, r, 0, 2 * std::numbers::pi);
            cairo_stroke(cr);
        }

        // The orbit: a stroked part of the ellipse, turning about the disc's
        // centre. The path runs counter-clockwise on screen from its
        // rightmost point, and a positive turn is counter-clockwise too;
        // Cairo's angles grow clockwise, hence the negations.
        const double angle = state.orbit ? animatedValue(*state.orbit, t) : 0;
        const double r = look.orbitPath.size / 2;
        const double cx = look.orbitPath.origin + r, cy = size - look.orbitPath.origin - r;
        cairo_save(cr);
        // Moves the disc's centre to the origin, turns, and moves it back; a rotation alone would
        // swing the orbit about the upper-left corner. The restore below keeps the turn away from
        // the bars.
        cairo_translate(cr, size / 2, size / 2);
        cairo_rotate(cr, -angle);
        cairo_translate(cr, -size / 2, -size / 2);
        setSource(cr, look.orbitStroke);
        cairo_set_line_width(cr, look.orbitLineWidth);
        cairo_set_line_cap(cr, look.orbitRoundCap ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
        cairo_new_path(cr);
        // Start and end are fractions of a full turn: 0 to 0.25 runs from the rightmost point to
        // the top.
        cairo_arc_negative(cr, cx, cy, r, -2 * std::numbers::pi * look.orbitStrokeStart,
                           -2 * std::numbers::pi * look.orbitStrokeEnd);
        cairo_stroke(cr);
        cairo_restore(cr);

        // Bars scale vertically about their own centres.
        for (std::size_t i = 0; i < look.bars.size(); ++i) {
            const Bar& bar = look.bars[i];
            // A bar without an animation of its own stands at full height. At a scale of 0.5, a
            // bar 40 high is drawn 20 high, 10 on each side of its fixed centre.
            const double scale = i < state.bars.size() ? animatedValue(state.bars[i], t) : 1.0;
            const double height = bar.frame.height * scale;
            const double centre = top(bar.frame) + bar.frame.height / 2;
            roundedRect(cr, bar.frame.x, centre - height / 2, bar.frame.width, height,
                        std::min(bar.cornerRadius, height / 2));
            setSource(cr, bar.color);
            cairo_fill(cr);
        }
    });
}

void GtkLaunchSurface::drawTrack(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
    guard("launch screen track", [&] {
        auto* self = static_cast<GtkLaunchSurface*>(data);
        const auto& look = self->look_;
        const auto& state = self->state_;
        roundedRect(cr, 0, 0, look.trackWidth, look.trackHeight, look.trackCornerRadius);
        // Keeps the path, so the fill below uses the same outline, while the clip stays in force
        // and cuts off the shimmer where it runs past the track's rounded ends.
        cairo_clip_preserve(cr);
        setSource(cr, look.trackBackground);
        cairo_fill(cr);
        // The shimmer's position is its centre.
        const double centre = state.shimmer ? animatedValue(*state.shimmer, self->elapsed()) : state.shimmerX;
        const Rect& frame = look.shimmerFrame;
        const double x = centre - frame.width / 2;
        const double y = look.trackHeight - frame.y - frame.height;
        fillGradient(cr, look.shimmer, x, y, frame.width, frame.height);
    });
}

void GtkLaunchSurface::retryClicked(GtkButton*, gpointer data) {
    guard("retry button", [&] {
        auto* self = static_cast<GtkLaunchSurface*>(data);
        // A click does nothing while no handler is set.
        if (self->retryHandler_)
            self->retryHandler_();
    });
}

}  // namespace lirano::gtk
