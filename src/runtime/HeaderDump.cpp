// Reading curl's header dump: the status and fields of the last response,
// past redirects and interim answers, from a file that may be half written.
#include "runtime/NodeRuntime.h"

#include <vector>

#include "support/Files.h"

namespace lirano {
namespace {

bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= text.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    const char* space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

int statusOf(std::string_view line) {
    // The second space-separated word: "HTTP/1.1 206 Partial Content".
    std::size_t pos = line.find(' ');
    while (pos != std::string_view::npos && pos < line.size() && line[pos] == ' ')
        ++pos;
    if (pos == std::string_view::npos || pos >= line.size())
        return 0;
    const auto end = line.find(' ', pos);
    const auto word = line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (word.empty() || word.size() > 9)
        return 0;
    int status = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

}  // namespace

// Runs on the provisioning thread (and in the fuzzer).
HeaderDump NodeRuntime::parseHeaderDump(std::string_view raw) {
    HeaderDump dump;
    if (!validUtf8(raw))
        return dump;
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        text.push_back(raw[i]);
    }
    // Everything before the final blank line is complete header blocks;
    // what follows it is a block still being written, or nothing.
    const auto lastBlank = text.rfind("\n\n");
    if (lastBlank == std::string::npos)
        return dump;
    const std::string_view complete(text.data(), lastBlank);
    std::size_t begin = 0;
    while (begin <= complete.size()) {
        auto end = complete.find('\n', begin);
        if (end == std::string_view::npos)
            end = complete.size();
        const auto line = complete.substr(begin, end - begin);
        if (line.rfind("HTTP/", 0) == 0) {
            dump.status = statusOf(line);
            dump.fields.clear();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (auto& c : name)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            dump.fields[name] = std::string(trimmed(line.substr(colon + 1)));
        }
        begin = end + 1;
    }
    return dump;
}

// Runs on the provisioning thread.
HeaderDump NodeRuntime::headers(const std::filesystem::path& file) {
    // A header dump is small; anything past 1 MiB is no response of ours.
    auto text = readWholeFile(file, 1048576);
    if (!text)
        return {};
    return parseHeaderDump(*text);
}

}  // namespace lirano
