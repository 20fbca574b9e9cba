#pragma once
// Facts about the running program and the user's places.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lirano {

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // The application bundle ("…/Lirano Music.app") found from the executable's path.
    virtual std::optional<std::filesystem::path> bundlePath() const = 0;
    // The bundle's Contents/Resources, when it exists.
    virtual std::optional<std::filesystem::path> resourcesPath() const = 0;
    virtual std::optional<std::string> bundleIdentifier() const = 0;
    // Any Info.plist string value (CFBundleShortVersionString, LiranoProductDisplayName…).
    virtual std::optional<std::string> infoValue(const std::string& key) const = 0;
    // The user's preferred languages as BCP 47 tags, most preferred first.
    virtual std::vector<std::string> preferredLanguages() const = 0;
    // The per-user application support directories (first is the one used); may be empty.
    virtual std::vector<std::filesystem::path> applicationSupportDirectories() const = 0;
    virtual std::filesystem::path userCacheDirectory() const = 0;
    virtual std::filesystem::path temporaryDirectory() const = 0;
    virtual std::filesystem::path homeDirectory() const = 0;
    // The user's music folder as the desktop names it (xdg-user-dirs), when it names one.
    virtual std::optional<std::filesystem::path> userMusicDirectory() const { return std::nullopt; }
    virtual std::optional<std::string> environment(const std::string& name) const = 0;
    virtual int processIdentifier() const = 0;
    // Milliseconds since the kernel started this process, for the start's
    // diagnostic figures.
    virtual double millisecondsSinceProcessStart() const = 0;
};

}  // namespace lirano
