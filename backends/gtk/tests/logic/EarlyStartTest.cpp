// What the program sets up before GTK starts: GTK is pointed at the
// bundle's own defaults (the dark variant, so the theme is loaded once),
// and the processes started later see the configuration folders as before.
#include <gtest/gtest.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "EarlyStart.h"

namespace lirano::gtk {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one stay apart here, which the restore checks depend on. The
// value is copied into a string because the pointer from g_getenv may stop being valid once the
// variable is set again.
std::optional<std::string> variable() {
    const char* value = g_getenv("XDG_CONFIG_DIRS");
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Takes exactly what variable() returns, so a saved state can be handed straight back: nullopt
// removes the variable instead of leaving it empty.
void setVariable(const std::optional<std::string>& value) {
    if (value)
        g_setenv("XDG_CONFIG_DIRS", value->c_str(), TRUE);
    else
        g_unsetenv("XDG_CONFIG_DIRS");
}

class BundleGtkDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before a test body changes the variable, so TearDown can put the process's
        // environment back for the tests that run after this one.
        saved_ = variable();
        gchar* root = g_dir_make_tmp("lirano-gtk-defaults-XXXXXX", nullptr);
        // Only the temporary root exists at this point. The bundle is a path one level below it,
        // which is why TearDown removes the parent, and its name contains a space so that paths
        // with one are covered.
        bundle_ = fs::path(root) / "Lirano Music.app";
        g_free(root);
    }
    void TearDown() override {
        setVariable(saved_);
        // With an error code, a failed removal is reported through the argument and not thrown out
        // of the teardown.
        std::error_code error;
        fs::remove_all(bundle_.parent_path(), error);
    }
    void installDefaults() {
        // GTK 4 looks for gtk-4.0/settings.ini below each configuration folder, so the variable
        // has to name the folder above this one.
        const fs::path folder = BundleGtkDefaults::folderOf(bundle_) / "gtk-4.0";
        fs::create_directories(folder);
        fs::copy_file(LIRANO_TEST_GTK_SETTINGS, folder / "settings.ini");
    }

    fs::path bundle_;
    std::optional<std::string> saved_;
};

TEST_F(BundleGtkDefaultsTest, TheBundleFolderComesLastWhileGtkStartsAndTheVariableIsPutBackAfter) {
    // The file has to be in place before BundleGtkDefaults is constructed, since a bundle without
    // it leaves the variable unchanged.
    installDefaults();
    const std::string folder = BundleGtkDefaults::folderOf(bundle_).string();
    struct Row {
        std::optional<std::string> before;
        std::string during;
    } rows[] = {
        {std::nullopt, "/etc/xdg:" + folder},  // the XDG default for an unset variable
        {std::string(""), "/etc/xdg:" + folder},
        {std::string("/opt/xdg:/etc/xdg"), "/opt/xdg:/etc/xdg:" + folder},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.before.value_or("<unset>"));
        setVariable(row.before);
        BundleGtkDefaults defaults(bundle_);
        EXPECT_EQ(variable(), row.during);
        defaults.restore();
        // For the first two rows the value during startup is the same, yet one must end unset and
        // the other empty. Comparing optionals catches a restore that mixes them up.
        EXPECT_EQ(variable(), row.before);
        defaults.restore();  // a second time changes nothing
        EXPECT_EQ(variable(), row.before);
    }
}

TEST_F(BundleGtkDefaultsTest, ABundleWithoutDefaultsLeavesTheVariableAlone) {
    setVariable(std::string("/opt/xdg"));
    BundleGtkDefaults defaults(bundle_);
    EXPECT_EQ(variable(), std::string("/opt/xdg"));
    defaults.restore();
    EXPECT_EQ(variable(), std::string("/opt/xdg"));
}

TEST_F(BundleGtkDefaultsTest, TheDefaultsAskGtkForTheDarkVariant) {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    ASSERT_TRUE(g_key_file_load_from_file(file, LIRANO_TEST_GTK_SETTINGS, G_KEY_FILE_NONE, &error))
        << (error ? error->message : "");
    // g_key_file_get_boolean also returns FALSE for a missing or malformed key. The error check
    // after it tells that from a key that is really false.
    EXPECT_TRUE(g_key_file_get_boolean(file, "Settings", "gtk-application-prefer-dark-theme", &error));
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
    g_key_file_unref(file);
}

TEST(RendererChoiceTest, WithoutARenderNodeCairoDrawsAndGlIsNotSetUpUnlessTheUserSaidOtherwise) {
    struct Row {
        bool renderNode;
        const char* renderer;
        const char* debug;
        bool setCairo;
        bool disableGl;
    } rows[] = {
        {true, nullptr, nullptr, false, false},   // a GPU: GTK's own choice
        {true, "cairo", nullptr, false, false},   // a GPU the web view may still use
        {false, nullptr, nullptr, true, true},
        {false, "cairo", nullptr, false, true},   // Cairo asked for by name
        {false, "gl", nullptr, false, false},     // a renderer that needs GL
        {false, nullptr, "portals", true, false}, // the user's own GDK_DEBUG
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.renderNode ? "render node" : "no render node") + ", GSK_RENDERER=" +
                     (row.renderer ? row.renderer : "<unset>") + ", GDK_DEBUG=" + (row.debug ? row.debug : "<unset>"));
        const auto choice = RendererChoice::decide(row.renderNode, row.renderer, row.debug);
        EXPECT_EQ(choice.setCairo, row.setCairo);
        EXPECT_EQ(choice.disableGl, row.disableGl);
        // software() follows disableGl, not setCairo. With no render node and GDK_DEBUG already
        // set to "portals", Cairo is chosen but GL is not disabled, so software() is false.
        EXPECT_EQ(choice.software(), row.disableGl);
    }
}

}  // namespace
}  // namespace lirano::gtk
