// The consent question speaks the interface language alone: after a switch
// to English no Chinese fallback is left in it, and in Chinese it is the
// table's own text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeServices.h"
#include "capture/MicrophoneConsentAlert.h"

namespace lirano {
namespace {

using namespace lirano::testing;

// Han characters and CJK punctuation (U+3000 to U+9FFF, and the full-width forms).
bool hasChinese(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if ((lead >= 0xE3 && lead <= 0xE9) || (lead == 0xEF && (next == 0xBC || next == 0xBD)))
            return true;
    }
    return false;
}

TEST(MicrophoneConsentAlert, EveryTextIsInTheCurrentInterfaceLanguage) {
    const char* source = std::getenv("LIRANO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    FakeSystemInfo system;
    system.resources = std::filesystem::path(source) / "resources";
    system.languages = {"zh-CN"};
    NativeInterfaceCopy copy(system);
    ASSERT_EQ(copy.locale(), "zh-CN");

    const auto chinese = microphoneConsentAlert(copy);
    const auto& table = copy.translations().at("zh-CN");
    EXPECT_EQ(chinese.messageText, NativeInterfaceCopy::withBrand(table.at("micAccess"), copy.brand()));
    EXPECT_EQ(chinese.informativeText, NativeInterfaceCopy::withBrand(table.at("micConsent"), copy.brand()));
    EXPECT_EQ(chinese.buttons, (std::vector<std::string>{table.at("allowMicrophone"), table.at("later")}));
    EXPECT_EQ(chinese.presentation, AlertPresentation::Sheet);

    ASSERT_TRUE(copy.setLocale("en"));
    const auto english = microphoneConsentAlert(copy);
    std::vector<std::string> texts{english.messageText, english.informativeText};
    texts.insert(texts.end(), english.buttons.begin(), english.buttons.end());
    ASSERT_EQ(texts.size(), 4u);
    for (const auto& text : texts) {
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(hasChinese(text)) << text;
    }
}

}  // namespace
}  // namespace lirano
