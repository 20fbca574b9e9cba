#include "text/NativeInterfaceCopy.h"

#include "platform/SystemInfo.h"

// Placeholder until the translations table and preference files land.
namespace lirano {

NativeInterfaceCopy::NativeInterfaceCopy(const SystemInfo& system) : system_(system), locale_("zh-CN"), brand_("Lirano Music") {}

std::string NativeInterfaceCopy::text(const std::string& key, const std::string& fallback) const { return fallback; }
bool NativeInterfaceCopy::setLocale(const std::string& code) { return false; }
bool NativeInterfaceCopy::systemUsesChinese() const { return true; }
std::optional<Json> NativeInterfaceCopy::preference(const std::filesystem::path&, const std::string&, std::size_t) { return std::nullopt; }
std::optional<std::string> NativeInterfaceCopy::savedLocale() const { return std::nullopt; }
NativeInterfaceCopy::Table NativeInterfaceCopy::parseTable(const std::string&) { return {}; }

}  // namespace lirano
