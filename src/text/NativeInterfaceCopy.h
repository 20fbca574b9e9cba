#pragma once
// The interface texts of every native window, menu, alert and the launch
// screen, and the current interface language. Lookups never fail: without a
// translations table every key yields its fallback.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Json.h"

namespace lirano {

class SystemInfo;

class NativeInterfaceCopy {
public:
    // Reads the table and the saved language through `system` (bundle
    // resources, Info.plist, preferred languages, the user's places).
    explicit NativeInterfaceCopy(const SystemInfo& system);

    // The text for `key` in the current locale, else `fallback`, with the brand put in.
    std::string text(const std::string& key, const std::string& fallback) const;
    // The product name shown to users.
    const std::string& brand() const { return brand_; }
    const std::string& locale() const { return locale_; }
    // Switches the language when the table has the code; false otherwise.
    bool setLocale(const std::string& code);
    // Whether the system's first preferred language is Chinese.
    bool systemUsesChinese() const;

    // Guarded preference reader and the saved language.
    static std::optional<Json> preference(const std::filesystem::path& url, const std::string& schema, std::size_t sizeLimit);
    std::optional<std::string> savedLocale() const;

    // Exposed for tests and the fuzz target.
    using Table = std::map<std::string, std::map<std::string, std::string>>;  // locale -> key -> text
    static Table parseTable(const std::string& contents);

private:
    const SystemInfo& system_;
    Table translations_;
    std::string locale_;
    std::string brand_;
};

}  // namespace lirano
