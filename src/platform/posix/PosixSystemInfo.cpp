/*
 * Describes the running program and its user: bundle folder, Info.plist strings, preferred
 * languages, standard folders and the age of the process. The constructor works out the bundle and
 * reads the Info.plist once, so later changes to that file go unnoticed. Languages and folders are
 * worked out again on each call through the stored environment lookup, which a caller can replace
 * with its own. Failures show up as an empty optional, path or list, or as -1 for the age, not as
 * an error message.
 */
#include "platform/posix/PosixSystemInfo.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <plist/plist.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include "support/Files.h"

namespace lirano {
namespace fs = std::filesystem;

namespace {

// The string values at the top level of an Info.plist (XML or binary).
std::map<std::string, std::string> readInfoStrings(const fs::path& file) {
    // Stays empty for a file that is unreadable, too large or not a property list, so callers see
    // only missing keys and not the cause.
    std::map<std::string, std::string> values;
    // An Info.plist is a few kilobytes; anything near this is not one.
    const auto contents = readWholeFile(file, 4 * 1024 * 1024);
    if (!contents || contents->empty() || contents->size() >= 4 * 1024 * 1024)
        return values;
    plist_t root = nullptr;
    plist_from_memory(contents->data(), static_cast<uint32_t>(contents->size()), &root);
    if (!root)
        return values;
    // A property list may also have an array or a single value at its root, which has no keys to
    // read.
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(root, &iter);
        while (iter) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, iter, &key, &value);
            // A null key marks the end of the dictionary.
            if (!key)
                break;
            if (value && plist_get_node_type(value) == PLIST_STRING) {
                uint64_t length = 0;
                // The pointer refers to memory inside the tree, so the text is copied before
                // plist_free releases it.
                const char* text = plist_get_string_ptr(value, &length);
                if (text)
                    values.emplace(key, std::string(text, static_cast<std::size_t>(length)));
            }
            // libplist allocates the key for the caller, whereas the value still belongs to the
            // tree and must not be freed here.
            std::free(key);
        }
        std::free(iter);
    }
    plist_free(root);
    return values;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string lowered(std::string_view text) {
    std::string result(text);
    for (auto& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace

EnvironmentLookup processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        // Copied at once, as a later change to the environment can invalidate the pointer. A
        // variable that is set but empty gives an empty string, not nullopt.
        const char* value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

// "/opt/App.app/Contents/MacOS/app" gives "/opt/App.app", and "/usr/bin/app" gives "/usr/bin". A
// relative "Contents/MacOS/app" has nothing above Contents, so its own folder is returned.
fs::path bundlePathForExecutable(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    const fs::path contents = folder.parent_path();
    if (folder.filename() == "MacOS" && contents.filename() == "Contents" && contents.has_parent_path() &&
        contents.parent_path() != contents)
        return contents.parent_path();
    return folder;
}

std::optional<fs::path> runningExecutablePath() {
    std::error_code error;
    // The kernel keeps this link to the executable, so the answer depends neither on argv[0] nor
    // on the current folder.
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.empty() || !executable.is_absolute())
        return std::nullopt;
    return executable;
}

std::optional<fs::path> runningBundlePath() {
    auto executable = runningExecutablePath();
    if (!executable)
        return std::nullopt;
    return bundlePathForExecutable(*executable);
}

// Turns "de_DE.UTF-8@euro" into "de-DE" by cutting at '@', then at '.', and rewriting the rest
// piece by piece. One bad piece rejects the whole name.
std::optional<std::string> languageTagFromLocaleName(std::string_view name) {
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    if (name.empty() || name == "C" || name == "POSIX")
        return std::nullopt;
    std::string tag;
    std::size_t index = 0;
    std::size_t start = 0;
    // The bound includes the size itself, so a trailing separator as in "de_" yields an empty last
    // piece and is rejected instead of passing unnoticed.
    while (start <= name.size()) {
        const std::size_t end = name.find_first_of("_-", start);
        std::string_view piece = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || piece.size() > 8)
            return std::nullopt;
        std::string subtag;
        for (char c : piece) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                return std::nullopt;
            subtag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Case follows position and length: the language stays lower case, a two-character piece
        // becomes upper case and a four-character one gets a capital. "zh_hant_tw" becomes
        // "zh-Hant-TW", while "419" in "es_419" stays as it is.
        if (index == 0) {
            for (char c : subtag)
                if (!std::isalpha(static_cast<unsigned char>(c)))
                    return std::nullopt;
        } else if (subtag.size() == 2) {
            for (auto& c : subtag)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (subtag.size() == 4 && std::isalpha(static_cast<unsigned char>(subtag[0]))) {
            subtag[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subtag[0])));
        }
        if (!tag.empty())
            tag += '-';
        tag += subtag;
        ++index;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return tag;
}

// The LANGUAGE list comes first, then the locale. LANGUAGE "de:en_US" with LANG "de_DE.UTF-8"
// gives de, en-US, de-DE.
std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& environment) {
    std::vector<std::string> names;
    if (auto language = environment("LANGUAGE")) {
        std::size_t start = 0;
        while (start <= language->size()) {
            const std::size_t end = language->find(':', start);
            names.push_back(language->substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment(variable);
        if (value && !value->empty()) {
            names.push_back(*value);
            // The first non-empty variable decides even if it yields no tag: LC_ALL set to "C"
            // hides LANG.
            break;
        }
    }
    std::vector<std::string> tags;
    for (const auto& name : names) {
        auto tag = languageTagFromLocaleName(name);
        if (!tag)
            continue;
        // Keeps the first occurrence, so the order of preference survives.
        bool seen = false;
        for (const auto& existing : tags)
            seen = seen || lowered(existing) == lowered(*tag);
        if (!seen)
            tags.push_back(*tag);
    }
    return tags;
}

PosixSystemInfo::PosixSystemInfo() : PosixSystemInfo(runningExecutablePath(), processEnvironment()) {}

// Without an executable path there is no bundle, and both the resources and the Info.plist values
// stay absent.
PosixSystemInfo::PosixSystemInfo(std::optional<fs::path> executable, EnvironmentLookup environment)
    : environment_(std::move(environment)) {
    if (executable)
        bundle_ = bundlePathForExecutable(*executable);
    if (bundle_)
        info_ = readInfoStrings(*bundle_ / "Contents" / "Info.plist");
}

std::optional<fs::path> PosixSystemInfo::resourcesPath() const {
    if (!bundle_)
        return std::nullopt;
    fs::path resources = *bundle_ / "Contents" / "Resources";
    std::error_code error;
    // For a program outside a bundle, bundle_ is just its folder, so this check is what tells
    // callers there are no resources.
    if (!fs::is_directory(resources, error))
        return std::nullopt;
    return resources;
}

std::optional<std::string> PosixSystemInfo::infoValue(const std::string& key) const {
    auto it = info_.find(key);
    if (it == info_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> PosixSystemInfo::preferredLanguages() const {
    return preferredLanguagesFromEnvironment(environment_);
}

std::optional<fs::path> PosixSystemInfo::absoluteVariable(const std::string& name) const {
    // Relative values are invalid for the XDG variables and ignored.
    auto value = environment_(name);
    if (!value || value->empty() || (*value)[0] != '/')
        return std::nullopt;
    return fs::path(*value);
}

// An absolute HOME wins, then the password database. The result is empty if neither gives an
// absolute path, so callers must test for that before appending to it.
fs::path PosixSystemInfo::homeDirectory() const {
    if (auto home = absoluteVariable("HOME"))
        return *home;
    struct passwd entry {};
    struct passwd* result = nullptr;
    // Holds the strings that the entry points to, so it must outlive the use of pw_dir. An entry
    // too large for it makes the call fail, which leads to the empty path.
    std::string buffer(16384, '\0');
    // A return of 0 with a null result means that the user has no entry, hence both checks.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return {};
}

// Returns one folder or none, and adds no subfolder for the program.
std::vector<fs::path> PosixSystemInfo::applicationSupportDirectories() const {
    if (auto data = absoluteVariable("XDG_DATA_HOME"))
        return {*data};
    const fs::path home = homeDirectory();
    if (home.empty())
        return {};
    return {home / ".local" / "share"};
}

fs::path PosixSystemInfo::userCacheDirectory() const {
    if (auto cache = absoluteVariable("XDG_CACHE_HOME"))
        return *cache;
    const fs::path home = homeDirectory();
    // Without a home folder the cache goes to the temporary folder, so the result is not left
    // empty.
    return home.empty() ? temporaryDirectory() : home / ".cache";
}

// Unlike the XDG variables, TMPDIR is taken even when it is relative.
fs::path PosixSystemInfo::temporaryDirectory() const {
    auto value = environment_("TMPDIR");
    if (value && !value->empty())
        return fs::path(*value);
    return "/tmp";
}

std::optional<std::string> PosixSystemInfo::environment(const std::string& name) const { return environment_(name); }

int PosixSystemInfo::processIdentifier() const { return static_cast<int>(::getpid()); }

double PosixSystemInfo::millisecondsSinceProcessStart() const { return millisecondsSinceThisProcessStarted(); }

// The result is in milliseconds, or -1 if the start time cannot be read.
double millisecondsSinceThisProcessStarted() {
    std::ifstream stat("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command may hold spaces and parentheses: the fields start after the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // The state is field 3, the start time (in clock ticks since boot) field 22.
    std::size_t at = close + 2;
    // Skipping ") " lands on field 3, and each pass moves past one space, so 19 passes reach field
    // 22. A line that is too short ends in npos.
    for (int field = 3; field < 22 && at != std::string::npos; ++field) {
        at = text.find(' ', at);
        if (at != std::string::npos)
            ++at;
    }
    if (at == std::string::npos || at >= text.size())
        return -1;
    const double ticks = std::strtod(text.c_str() + at, nullptr);
    timespec now{};
    // The start time counts from boot with suspended time included, so the clock must do so too;
    // CLOCK_MONOTONIC would leave sleep out.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    // With 100 ticks per second, a start at tick 5000 is 50000 ms after boot; at 50250 ms the
    // result is 250. The start is known only to one tick, here 10 ms.
    return nowMs - ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace lirano
