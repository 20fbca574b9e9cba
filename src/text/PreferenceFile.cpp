// The guarded reader of the small JSON files the shell takes its saved
// language from, and the lookup along them.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemInfo.h"
#include "support/Files.h"
#include "text/NativeInterfaceCopy.h"

namespace lirano {
namespace fs = std::filesystem;

namespace {

// Reads at most `limit` bytes; reaching the limit means the file is too large.
std::optional<std::string> readBelowLimit(int fd, std::size_t limit) {
    auto data = readAllFrom(fd, limit);
    if (!data || data->size() >= limit)
        return std::nullopt;
    return data;
}

// The whole string is 1 to 40 characters of a-z, 0-9 and "-".
bool isAcceptanceProfileId(const std::string& id) {
    if (id.empty() || id.size() > 40)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

}  // namespace

std::optional<Json> NativeInterfaceCopy::preference(const fs::path& url, const std::string& schema, std::size_t sizeLimit) {
    try {
        struct stat info {};
        if (::lstat(url.c_str(), &info) != 0)
            return std::nullopt;
        if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode))
            return std::nullopt;
        if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) >= sizeLimit)
            return std::nullopt;

        // O_NOFOLLOW and the second fstat refuse an entry replaced by a link
        // or by something that is not a file after the first look.
        std::optional<std::string> bytes;
        {
            const UniqueFd fd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd.valid())
                return std::nullopt;
            struct stat opened {};
            if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode))
                bytes = readBelowLimit(fd.get(), sizeLimit);
        }
        if (!bytes)
            return std::nullopt;

        return preferenceFromBytes(*bytes, schema, sizeLimit);
    } catch (...) {
        // Only memory exhaustion can get here; a preference is never worth a crash.
        return std::nullopt;
    }
}

std::optional<Json> NativeInterfaceCopy::preferenceFromBytes(std::string_view bytes, const std::string& schema,
                                                             std::size_t sizeLimit) {
    try {
        if (bytes.size() >= sizeLimit)
            return std::nullopt;
        auto object = parseJsonObject(bytes);
        if (!object)
            return std::nullopt;
        const auto found = stringMember(*object, "schema");
        if (!found || *found != schema)
            return std::nullopt;
        return object;
    } catch (...) {
        // Only memory exhaustion can get here; a preference is never worth a crash.
        return std::nullopt;
    }
}

std::optional<fs::path> NativeInterfaceCopy::languageSelectionPath(const std::string& root) {
    if (root.empty() || root.front() != '/')
        return std::nullopt;
    return fs::path(root) / "data/runtime/language-packs/selection.json";
}

std::optional<fs::path> NativeInterfaceCopy::installationRecordPath() const {
    const auto supportDirectories = system_.applicationSupportDirectories();
    if (supportDirectories.empty())
        return std::nullopt;
    fs::path base = supportDirectories.front();

    // An installer acceptance run keeps its own private user profile.
    if (const auto resources = system_.resourcesPath()) {
        const auto shell = preference(*resources / "desktop.json", "music.desktop-shell/v1", shellProfileSizeLimit);
        const Json* acceptance = shell ? member(*shell, "acceptance_profile") : nullptr;
        if (acceptance && acceptance->is_object() && boolMember(*acceptance, "private_user_profile") == true) {
            const auto id = stringMember(*acceptance, "id");
            const fs::path home = system_.homeDirectory();
            if (id && isAcceptanceProfileId(*id) && home.is_absolute())
                base = home / (".lirano-installer-acceptance/" + *id + "/profile/Library/Application Support");
        }
    }

    return base / (profile_ + "/installation.json");
}

std::optional<std::string> NativeInterfaceCopy::savedLocale() const {
    const auto recordPath = installationRecordPath();
    if (!recordPath)
        return std::nullopt;
    const auto record = preference(*recordPath, "music.desktop-installation/v1", installationRecordSizeLimit);
    if (!record)
        return std::nullopt;
    const auto root = stringMember(*record, "root");
    const auto selectionPath = root ? languageSelectionPath(*root) : std::nullopt;
    if (!selectionPath)
        return std::nullopt;

    const auto selection = preference(*selectionPath, "music.language-selection/v1", languageSelectionSizeLimit);
    if (!selection)
        return std::nullopt;
    return stringMember(*selection, "interface_locale");
}

}  // namespace lirano
