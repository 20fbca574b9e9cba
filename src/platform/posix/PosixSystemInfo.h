#pragma once
// The running program's facts on Linux: its bundle found from /proc/self/exe,
// the bundle's Info.plist through libplist, preferred languages from the
// locale variables, and the XDG per-user places.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemInfo.h"

namespace lirano {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment through getenv.
EnvironmentLookup processEnvironment();

// "…/X.app/Contents/MacOS/prog" gives "…/X.app"; an executable outside that
// layout gives its own folder, as a bundle-less program has no other home.
std::filesystem::path bundlePathForExecutable(const std::filesystem::path& executable);

// The executable of this process (/proc/self/exe), when the kernel still knows it.
std::optional<std::filesystem::path> runningExecutablePath();
// The bundle of this process's executable.
std::optional<std::filesystem::path> runningBundlePath();

// A POSIX locale name as a BCP 47 tag: "zh_CN.UTF-8" is "zh-CN",
// "sr_RS@latin" is "sr-RS". Nothing for "C", "POSIX" and malformed names.
std::optional<std::string> languageTagFromLocaleName(std::string_view name);

// LANGUAGE's list first, then the first set one of LC_ALL, LC_MESSAGES and
// LANG, as tags without duplicates.
std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& environment);

// Milliseconds since the kernel started this process (its start time in
// /proc against the boot clock); -1 when /proc cannot tell.
double millisecondsSinceThisProcessStarted();

class PosixSystemInfo final : public SystemInfo {
public:
    // The running program with the process environment.
    PosixSystemInfo();
    // A given executable and environment (tests, tools).
    PosixSystemInfo(std::optional<std::filesystem::path> executable, EnvironmentLookup environment);

    std::optional<std::filesystem::path> bundlePath() const override { return bundle_; }
    std::optional<std::filesystem::path> resourcesPath() const override;
    std::optional<std::string> bundleIdentifier() const override { return infoValue("CFBundleIdentifier"); }
    std::optional<std::string> infoValue(const std::string& key) const override;
    std::vector<std::string> preferredLanguages() const override;
    std::vector<std::filesystem::path> applicationSupportDirectories() const override;
    std::filesystem::path userCacheDirectory() const override;
    std::filesystem::path temporaryDirectory() const override;
    std::filesystem::path homeDirectory() const override;
    std::optional<std::string> environment(const std::string& name) const override;
    int processIdentifier() const override;
    double millisecondsSinceProcessStart() const override;
    std::optional<std::filesystem::path> userMusicDirectory() const override {
        return musicDirectory_ ? musicDirectory_() : std::nullopt;
    }
    // The desktop's own lookup of the music folder (the toolkit reads xdg-user-dirs).
    void setMusicDirectoryLookup(std::function<std::optional<std::filesystem::path>()> lookup) {
        musicDirectory_ = std::move(lookup);
    }

private:
    std::optional<std::filesystem::path> absoluteVariable(const std::string& name) const;

    std::optional<std::filesystem::path> bundle_;
    EnvironmentLookup environment_;
    std::map<std::string, std::string> info_;
    std::function<std::optional<std::filesystem::path>()> musicDirectory_;
};

}  // namespace lirano
