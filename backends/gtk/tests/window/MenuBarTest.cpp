// The menu bar in a real application window: shown, labelled from the
// model, relabelled in place on a rebuild, accelerators bound, actions
// delivered.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "GtkMenus.h"
#include "ShellWindow.h"
#include "support/WindowTestSupport.h"

namespace lirano::gtk::testing {
namespace {

// Every label text below `widget`, depth first.
void collectLabels(GtkWidget* widget, std::vector<std::string>& out) {
    // Visibility is not checked, so item titles inside menus that have not been opened count too.
    if (GTK_IS_LABEL(widget))
        out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collectLabels(child, out);
}

// Returns null while the window has no bar yet, which lets the test poll it until GTK has built
// one.
GtkWidget* findMenuBar(GtkWidget* widget) {
    if (GTK_IS_POPOVER_MENU_BAR(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findMenuBar(child))
            return found;
    return nullptr;
}

// `file` becomes the title of the second menu and `quit` that of the quit item; these two vary
// between languages here. The first menu has an empty title, and the bar shows the application's
// name in its place.
MenuModel model(const std::string& file, const std::string& quit) {
    // About has no key equivalent, so it adds one label to the bar and no shortcut to the window.
    MenuItem about{"about", "About", "showAbout", "", KeyModifier::None, false};
    MenuItem quitItem{"quit", quit, "terminate:", "q", KeyModifier::Command, false};
    MenuItem reconnect{"reconnect", "Reconnect", "reconnectWorkspace", "r", KeyModifier::Command, false};
    MenuItem copy{"copy", "Copy", "copy:", "c", KeyModifier::Command, false};
    Menu application{"", {about, reconnect, MenuItem::makeSeparator(), quitItem}};
    Menu edit{file, {copy}};
    return MenuModel{{application, edit}};
}

TEST(MenuBarTest, TheBarShowsTheModelAndIsRelabelledInPlace) {
    if (!ensureGtk())
        GTEST_SKIP() << "no display";
    // NON_UNIQUE keeps the application from handing over to another running instance with the same
    // id.
    GtkApplication* app = gtk_application_new("pro.tamsel.lirano.music.menutest", G_APPLICATION_NON_UNIQUE);
    // Nothing calls g_application_run here. Registering emits startup, which GtkApplication needs
    // before windows are added to it.
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    std::vector<std::string> actions;
    // The first callback supplies the name shown for the untitled application menu. The second
    // returns the page's widget in KeyEquivalentTest; this window has no page, so it gives null.
    GtkMenus menus(app, [] { return std::string("Lirano Music"); }, [] { return nullptr; });
    menus.setMainMenu(model("编辑", "退出Lirano Music"), [&](const std::string& action) { actions.push_back(action); });

    ShellWindow window(app, WindowSpec{});
    menus.attachShortcuts(window.window());
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(spinUntil([&] { return findMenuBar(GTK_WIDGET(window.window())) != nullptr; },
                          std::chrono::seconds(10)))
        << "the window shows no menu bar";
    GtkWidget* bar = findMenuBar(GTK_WIDGET(window.window()));
    std::vector<std::string> labels;
    // The separator adds no label. An item with a key adds two, its title and then its
    // accelerator: "r" with Command gives "Reconnect", "Ctrl+R".
    collectLabels(bar, labels);
    // Menu titles, item titles and their accelerators, in order.
    EXPECT_EQ(labels, (std::vector<std::string>{"Lirano Music", "About", "Reconnect", "Ctrl+R", "退出Lirano Music",
                                                "Ctrl+Q", "编辑", "Copy", "Ctrl+C"}));

    // A language switch rebuilds the model; the same bar shows the new titles.
    menus.setMainMenu(model("Edit", "Quit Lirano Music"), [&](const std::string& action) { actions.push_back(action); });
    // The predicate stays false, so this runs the main loop for the full 200 ms while the bar
    // takes in the new model. Waiting for a bar to exist would end at once, since the old one is
    // still there.
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    labels.clear();
    collectLabels(findMenuBar(GTK_WIDGET(window.window())), labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"Lirano Music", "About", "Reconnect", "Ctrl+R", "Quit Lirano Music",
                                                "Ctrl+Q", "Edit", "Copy", "Ctrl+C"}));

    // Key equivalents follow the rebuilt items: Command is Control here. The
    // window runs them after its focused widget (the page comes first); none
    // is an application accelerator, which GTK would run before the page.
    std::map<std::string, std::string> bound;
    // The caller owns the returned list and releases it after the loop.
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window.window()));
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        // g_list_model_get_item hands out a new reference, so each controller, and each shortcut
        // in the inner loop, is released once it has been read.
        auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        // A window can have several shortcut controllers, so the type is not enough and the name
        // picks out the one the menus added. g_strcmp0 copes with controllers that have no name.
        if (GTK_IS_SHORTCUT_CONTROLLER(controller) &&
            g_strcmp0(gtk_event_controller_get_name(controller), "lirano-menu-shortcuts") == 0) {
            EXPECT_EQ(gtk_event_controller_get_propagation_phase(controller), GTK_PHASE_BUBBLE);
            for (guint j = 0; j < g_list_model_get_n_items(G_LIST_MODEL(controller)); ++j) {
                auto* shortcut = GTK_SHORTCUT(g_list_model_get_item(G_LIST_MODEL(controller), j));
                gchar* trigger = gtk_shortcut_trigger_to_string(gtk_shortcut_get_trigger(shortcut));
                gchar* action = gtk_shortcut_action_to_string(gtk_shortcut_get_action(shortcut));
                // The map copies both strings before they are freed. It also sorts by trigger, so
                // the order of shortcuts in the controller does not matter.
                bound[trigger] = action;
                g_free(trigger);
                g_free(action);
                g_object_unref(shortcut);
            }
        }
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    // "terminate:" with key "q" arrives as "<Control>q" bound to "app.terminate-": the colon turns
    // into a dash and the application's actions take the prefix "app.". About is absent because it
    // has no key.
    EXPECT_EQ(bound, (std::map<std::string, std::string>{{"<Control>q", "action(app.terminate-)"},
                                                         {"<Control>r", "action(app.reconnectWorkspace)"},
                                                         {"<Control>c", "action(app.copy-)"}}));
    for (const char* action : {"terminate-", "reconnectWorkspace", "copy-"}) {
        // The result is a null-terminated array, so an action without accelerators shows as a null
        // first element. g_strfreev accepts null too.
        gchar** accels = gtk_application_get_accels_for_action(app, (std::string("app.") + action).c_str());
        EXPECT_TRUE(!accels || !accels[0]) << action << " is an application accelerator";
        g_strfreev(accels);
    }

    // Items reach the handler with their action ids; editing ids do not.
    g_action_group_activate_action(G_ACTION_GROUP(app), GtkMenus::actionName("terminate:").c_str(), nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(app), GtkMenus::actionName("reconnectWorkspace").c_str(), nullptr);
    g_action_group_activate_action(G_ACTION_GROUP(app), GtkMenus::actionName("copy:").c_str(), nullptr);
    // Three activations leave two entries, and the handler gets the model's id "terminate:" rather
    // than the GAction name "terminate-".
    EXPECT_EQ(actions, (std::vector<std::string>{"terminate:", "reconnectWorkspace"}));
    g_object_unref(app);
}

// These mappings are static and need neither a display nor an application, hence no skip.
TEST(MenuBarTest, KeyEquivalentsBecomeGtkAccelerators) {
    EXPECT_EQ(GtkMenus::accelerator("q", KeyModifier::Command), "<Control>q");
    // GTK accelerator strings use key names, so "." has to be spelled "period".
    EXPECT_EQ(GtkMenus::accelerator(".", KeyModifier::Command), "<Control>period");
    EXPECT_EQ(GtkMenus::accelerator("r", KeyModifier::Command | KeyModifier::Shift), "<Control><Shift>r");
    // Without a key there is no accelerator, even when a modifier is given.
    EXPECT_EQ(GtkMenus::accelerator("", KeyModifier::Command), "");
    // GAction names allow letters, digits, dashes and dots but no colon.
    EXPECT_EQ(GtkMenus::actionName("selectAll:"), "selectAll-");
}

}  // namespace
}  // namespace lirano::gtk::testing
