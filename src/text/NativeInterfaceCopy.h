#pragma once
// The interface texts of every native window, menu, alert and the launch
// screen, and the current interface language. Lookups never fail: without a
// translations table every key yields its fallback.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Json.h"

namespace lirano {

class SystemInfo;

class NativeInterfaceCopy {
public:
    // locale code -> key -> text
    using Table = std::map<std::string, std::map<std::string, std::string>>;

    // Reads the table and the saved language through `system` (bundle
    // resources, Info.plist, preferred languages, the user's places).
    explicit NativeInterfaceCopy(const SystemInfo& system);

    // The text for `key` in the current locale, else `fallback`, with the brand put in.
    std::string text(const std::string& key, const std::string& fallback) const;
    // The product name shown to users.
    const std::string& brand() const { return brand_; }
    const std::string& locale() const { return locale_; }
    // The per-user installation folder under the application support base.
    const std::string& profile() const { return profile_; }
    // Every locale of the table with its texts; fixed after construction.
    const Table& translations() const { return translations_; }
    bool hasLocale(const std::string& code) const { return translations_.count(code) != 0; }
    // Switches the language when the code differs from the current one and
    // the table has it; false (nothing changed) otherwise.
    bool setLocale(const std::string& code);
    // Whether the system's first preferred language is Chinese.
    bool systemUsesChinese() const;

    // Guarded preference reader and the saved language.
    static std::optional<Json> preference(const std::filesystem::path& url, const std::string& schema, std::size_t sizeLimit);
    std::optional<std::string> savedLocale() const;
    // The installation record this user's copies write (under the application
    // support base, or the acceptance profile's); nothing without a base.
    std::optional<std::filesystem::path> installationRecordPath() const;
    // Where an installation root keeps the language selection; nothing
    // unless `root` is absolute.
    static std::optional<std::filesystem::path> languageSelectionPath(const std::string& root);

    // Exposed for tests and the fuzz target.
    static Table parseTable(const std::string& contents);
    // The table from the resource's raw bytes: nothing when they are not
    // UTF-8 text or hold no line at all.
    static std::optional<Table> tableFromBytes(std::string_view bytes);
    // The start-up choice: the saved code when the table has it, then the
    // first preferred language that maps to a column, then "en", else "zh-CN".
    static std::string chooseLocale(const Table& translations, const std::optional<std::string>& saved,
                                    const std::vector<std::string>& preferredLanguages);
    // "Lirano Music" replaced by `brand` in one pass.
    static std::string withBrand(const std::string& text, const std::string& brand);

    static constexpr std::size_t shellProfileSizeLimit = 262144;
    static constexpr std::size_t installationRecordSizeLimit = 8192;
    static constexpr std::size_t languageSelectionSizeLimit = 8192;

private:
    const SystemInfo& system_;
    Table translations_;
    std::string locale_;
    const std::string profile_;
    const std::string brand_;
};

}  // namespace lirano
