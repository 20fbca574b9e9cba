#pragma once
// The pieces of a local service run that do not need the application object:
// the run's kind, the required resources, the reduced environment and the
// argument vector.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirano {

class SystemInfo;

// Checked in this order for a connection run; each must be a readable file.
inline constexpr std::array<std::string_view, 5> kRequiredResources = {
    "desktop.json", "desktop-entry.mjs", "client/public-keys.json", "client/release.json", "client/payload.pack"};

// The only variables of the shell's own environment that reach the service.
inline constexpr std::array<std::string_view, 6> kPassedThroughVariables = {"PATH", "HOME", "TMPDIR", "LANG", "USER",
                                                                           "LOGNAME"};

// No arguments, or exactly "--run": the run that serves the workspace.
bool isConnectionRun(const std::vector<std::string>& arguments);

// The first required resource that is not a readable regular file, if any.
std::optional<std::string> firstMissingResource(const std::filesystem::path& resources);

// The per-user folder the service keeps its data root in, passed to every
// run as LIRANO_DESKTOP_CONTAINER; nothing when the platform lists none.
std::optional<std::filesystem::path> serviceContainer(const SystemInfo& system);

// Added to every run: the interface language the shell shows, so the
// workspace page and the service's texts start in the language of the menus
// (the service cannot repeat the shell's choice: it sees neither the
// translations table nor LANGUAGE and LC_*).
inline constexpr std::string_view kInterfaceLocaleVariable = "LIRANO_DESKTOP_INTERFACE_LOCALE";

// The passed-through variables that are set, plus the container folder
// (when the platform lists one), the owner's process identifier and the
// shell's interface language.
std::map<std::string, std::string> serviceEnvironment(const SystemInfo& system, const std::string& interfaceLocale);

// The entry file, the resources folder, then the run arguments.
std::vector<std::string> serviceArguments(const std::filesystem::path& resources, const std::vector<std::string>& arguments);

// The shown form of a provisioning progress text: `lookup(key, fallback)`
// translates, the number or seconds of the text filled in.
template <class Lookup>
std::string translatedProgressText(const std::string& text, const Lookup& lookup);

// Implementation of the template above, exposed for its tests.
std::string fillPlaceholder(std::string text, std::string_view placeholder, std::string_view value);
std::optional<std::string> downloadProgressPart(const std::string& text);
std::optional<std::string> retrySecondsPart(const std::string& text);

template <class Lookup>
std::string translatedProgressText(const std::string& text, const Lookup& lookup) {
    if (auto progress = downloadProgressPart(text))
        return fillPlaceholder(lookup("downloadRuntime", text), "{progress}", *progress);
    if (text.starts_with("运行组件正在自动恢复，")) {
        if (auto seconds = retrySecondsPart(text))
            return fillPlaceholder(lookup("retryRuntime", text), "{seconds}", *seconds);
        return text;
    }
    if (text == "正在校验并安装运行组件…")
        return lookup("verifyRuntime", text);
    return text;
}

}  // namespace lirano
