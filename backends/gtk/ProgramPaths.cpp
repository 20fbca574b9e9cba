/*
 * Finds the application bundle from the executable's path, judging by directory names alone, and
 * derives further paths and an application id from it. runningBundle resolves the process's own
 * link and passes the result to bundleOfProgram. The other functions take a bundle path from the
 * caller, and the two that build paths inside it only join names, without checking that anything
 * is there.
 */
#include "ProgramPaths.h"

#include <gio/gio.h>

#include "BridgeProtocol.h"

namespace lirano::gtk {

namespace fs = std::filesystem;

std::optional<fs::path> bundleOfProgram(const fs::path& program) {
    const fs::path macos = program.parent_path();
    const fs::path contents = macos.parent_path();
    // For example, /opt/X.app/Contents/MacOS/run gives /opt/X.app, while /usr/bin/run stops here
    // with no bundle.
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    const fs::path bundle = contents.parent_path();
    if (bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

fs::path extensionDirectoryOf(const fs::path& bundle) {
    return bundle / "Contents" / "Helpers" / LIRANO_BRIDGE_EXTENSION_DIRECTORY;
}

fs::path webEngineModuleOf(const fs::path& bundle) { return bundle / "Contents" / "PlugIns" / LIRANO_WEB_ENGINE_MODULE; }

std::optional<fs::path> runningBundle() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return bundleOfProgram(program);
}

std::string applicationIdFor(const std::string& bundleIdentifier, const fs::path& bundle) {
    std::error_code error;
    // Resolving symlinks first gives one bundle the same digest whichever route leads to it.
    fs::path canonical = fs::weakly_canonical(bundle, error);
    if (error)
        canonical = bundle.lexically_normal();
    // GLib's SHA-256 rather than OpenSSL's: this runs before the first
    // frame, and OpenSSL's first use sets up its whole library.
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical.c_str(), -1);
    const std::string digest = std::string(hex).substr(0, 12);
    g_free(hex);
    // The "b" keeps the last element from starting with a digit, which an application id may not
    // do and a hex digest often would.
    std::string id = bundleIdentifier + ".b" + digest;
    if (!g_application_id_is_valid(id.c_str()))
        id = "pro.tamsel.lirano.music.b" + digest;
    return id;
}

}  // namespace lirano::gtk
