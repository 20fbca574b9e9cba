/*
 * Builds the script that reads label attributes from the page and judges what the script returned.
 * The array it evaluates to has one entry per attribute in the order asked, which is why the
 * acceptance step can insist on an exact count and callers can use the texts by position. A single
 * unfit entry rejects the whole list.
 */
#include "web/NativeLabelRules.h"

#include <cstdint>

#include "support/Utf8.h"

namespace lirano {
namespace {

// General categories Cc and Cf (the platform's control character set).
bool isControlOrFormat(std::uint32_t v) {
    if (v < 0x20 || (v >= 0x7F && v <= 0x9F))
        return true;
    struct Range {
        std::uint32_t first, last;
    };
    static constexpr Range format[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& range : format)
        if (v >= range.first && v <= range.last)
            return true;
    return false;
}

}  // namespace

// Names go between single quotes as they are, so they must contain no quote or backslash. An empty
// list gives "[]".
std::string nativeLabelScript(const std::vector<std::string>& attributes) {
    std::string script = "[";
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i)
            script += ",";
        script += "document.documentElement.getAttribute('" + attributes[i] + "')";
    }
    return script + "]";
}

bool acceptableNativeLabel(std::string_view label) {
    const auto first = label.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return false;
    std::size_t characters = 0;
    // The loop has no step of its own: nextScalar moves `at` forward, and its failure on malformed
    // text rejects the label.
    for (std::size_t at = 0; at < label.size();) {
        std::uint32_t value = 0;
        if (!nextScalar(label, at, value) || isControlOrFormat(value))
            return false;
        // Counts scalar values, not bytes: 256 Chinese characters of three bytes each (768 bytes)
        // pass, a 257th fails.
        if (++characters > labels::maximumCharacters)
            return false;
    }
    return true;
}

std::optional<std::vector<std::string>> acceptedNativeLabels(const Result<Json>& evaluation, std::size_t count) {
    // The error test must come first, because the later tests dereference the result.
    if (!evaluation || !evaluation->is_array() || evaluation->size() != count)
        return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(count);
    for (const auto& entry : *evaluation) {
        // getAttribute yields null for an absent attribute, so one missing label ends here and
        // get_ref below only meets strings.
        if (!entry.is_string())
            return std::nullopt;
        const auto& text = entry.get_ref<const std::string&>();
        if (!acceptableNativeLabel(text))
            return std::nullopt;
        texts.push_back(text);
    }
    return texts;
}

}  // namespace lirano
