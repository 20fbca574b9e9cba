// The translations table: a header line naming the locale columns, then one
// row per key, cells separated by "|", with no trimming and no escaping.
#include <string>
#include <string_view>
#include <vector>

#include "text/NativeInterfaceCopy.h"

namespace lirano {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (n - i < length)
            return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

// The length of the line break starting at `i`, or 0. Breaks: LF, CR (CR LF
// as one), VT, FF, U+0085, U+2028, U+2029.
std::size_t breakLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r')
        return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f')
        return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
        return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(text[i + 2]);
        if (third == 0xA8 || third == 0xA9)
            return 3;
    }
    return 0;
}

// The non-empty lines of `text`.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = breakLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > start)
            lines.push_back(text.substr(start, i - start));
        i += length;
        start = i;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Every cell between separators, empty ones included.
std::vector<std::string_view> splitCells(std::string_view line) {
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = line.find('|', start);
        if (bar == std::string_view::npos) {
            cells.push_back(line.substr(start));
            return cells;
        }
        cells.push_back(line.substr(start, bar - start));
        start = bar + 1;
    }
}

}  // namespace

NativeInterfaceCopy::Table NativeInterfaceCopy::parseTable(const std::string& contents) {
    Table table;
    const auto lines = splitLines(contents);
    if (lines.empty())
        return table;

    std::vector<std::string> locales;
    bool keyColumn = true;
    for (auto cell : splitCells(lines.front())) {
        if (cell.empty())
            continue;
        // The first cell names the key column.
        if (keyColumn) {
            keyColumn = false;
            continue;
        }
        locales.emplace_back(cell);
    }

    for (std::size_t row = 1; row < lines.size(); ++row) {
        const auto cells = splitCells(lines[row]);
        if (cells.size() != locales.size() + 1)
            continue;
        const std::string key(cells[0]);
        for (std::size_t i = 0; i < locales.size(); ++i)
            table[locales[i]][key] = std::string(cells[i + 1]);
    }
    return table;
}

std::optional<NativeInterfaceCopy::Table> NativeInterfaceCopy::tableFromBytes(std::string_view bytes) {
    // A byte-order mark only marks the encoding; it is not part of the header.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (!isValidUtf8(bytes) || splitLines(bytes).empty())
        return std::nullopt;
    return parseTable(std::string(bytes));
}

}  // namespace lirano
