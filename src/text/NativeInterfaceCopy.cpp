/*
 * Picks the interface language and looks up texts in it. The constructor loads the translations
 * table first, then chooses the locale from the saved code and the system's preferred languages.
 * If the table can't be loaded, it stays empty, the locale stays zh-CN and lookups give their
 * fallbacks. Later switches accept only codes the table has, and each text gets the brand put in
 * as it is returned.
 */
#include "text/NativeInterfaceCopy.h"

#include "platform/SystemInfo.h"
#include "support/Files.h"

namespace lirano {
namespace {

// The translations table resource is a few kilobytes; a file this large is
// not one, and reading it whole would only waste memory.
constexpr std::size_t tableReadLimit = 16 * 1024 * 1024;

// Changes ASCII letters only, so the result does not depend on the C locale.
std::string lowered(const std::string& text) {
    std::string result = text;
    for (auto& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The column a system language maps to: zh by script or region, tl and in
// by their current codes, every other language by its bare code.
std::string codeForLanguage(const std::string& entry) {
    const std::string lower = lowered(entry);
    std::string base;
    std::size_t start = 0;
    // Skips empty leading parts: "-en" gives "en". An entry with nothing but hyphens ends with an
    // empty base.
    while (start <= lower.size()) {
        const std::size_t dash = lower.find('-', start);
        base = lower.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        if (!base.empty() || dash == std::string::npos)
            break;
        start = dash + 1;
    }
    if (base == "zh") {
        // Prefixes let longer tags match: "zh-Hant-HK" gives zh-TW, while "zh-Hans" and plain "zh"
        // reach zh-CN.
        for (const char* traditional : {"zh-tw", "zh-hk", "zh-hant"})
            if (beginsWith(lower, traditional))
                return "zh-TW";
        return "zh-CN";
    }
    if (base == "tl")
        return "fil";
    if (base == "in")
        return "id";
    return base;
}

}  // namespace

NativeInterfaceCopy::NativeInterfaceCopy(const SystemInfo& system)
    : system_(system),
      locale_("zh-CN"),
      profile_("Lirano Music Overseas Desktop"),
      brand_(system.infoValue("LiranoProductDisplayName").value_or("Liranomusic")) {
    const auto resources = system_.resourcesPath();
    if (!resources)
        return;
    const auto bytes = readWholeFile(*resources / "native-interface-languages.txt", tableReadLimit);
    // Reaching the limit already counts as too large.
    if (!bytes || bytes->size() >= tableReadLimit)
        return;
    auto table = tableFromBytes(*bytes);
    if (!table)
        return;
    translations_ = std::move(*table);
    // savedLocale() runs before construction ends; it relies on system_ and profile_, which are
    // initialized before this body. The table must be stored first because the choice is checked
    // against it.
    locale_ = chooseLocale(translations_, savedLocale(), system_.preferredLanguages());
}

std::string NativeInterfaceCopy::chooseLocale(const Table& translations, const std::optional<std::string>& saved,
                                              const std::vector<std::string>& preferredLanguages) {
    // A saved code must equal a column name exactly; preferred languages are mapped first, so
    // "en-US" finds "en".
    if (saved && translations.count(*saved))
        return *saved;
    for (const auto& entry : preferredLanguages) {
        const std::string code = codeForLanguage(entry);
        if (translations.count(code))
            return code;
    }
    if (translations.count("en"))
        return "en";
    return "zh-CN";
}

std::string NativeInterfaceCopy::withBrand(const std::string& text, const std::string& brand) {
    static const std::string name = "Lirano Music";
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(name, start);
        if (found == std::string::npos) {
            result.append(text, start, std::string::npos);
            return result;
        }
        result.append(text, start, found - start);
        result += brand;
        // The search resumes after the match in the source text, so a brand that itself contains
        // the name is not replaced again.
        start = found + name.size();
    }
}

std::string NativeInterfaceCopy::text(const std::string& key, const std::string& fallback) const {
    // A key absent from the current column goes straight to the caller's fallback, not to another
    // language.
    const std::string* chosen = &fallback;
    if (auto column = translations_.find(locale_); column != translations_.end())
        if (auto entry = column->second.find(key); entry != column->second.end())
            chosen = &entry->second;
    return withBrand(*chosen, brand_);
}

bool NativeInterfaceCopy::setLocale(const std::string& code) {
    if (code == locale_ || !hasLocale(code))
        return false;
    locale_ = code;
    return true;
}

bool NativeInterfaceCopy::systemUsesChinese() const {
    // Tests the entry as the system gives it, so "zh-CN" and "zh-Hant" both count; an empty list
    // gives false.
    const auto languages = system_.preferredLanguages();
    return !languages.empty() && beginsWith(languages.front(), "zh");
}

}  // namespace lirano
