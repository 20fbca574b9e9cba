/*
 * Reads the tail of the uninstall log and turns it into the text and stage for the screen.
 * readLogTail passes the bytes it read through decodeUtf8Lossy, and the resulting text can be
 * scanned by statusMessagesIn for all prefixed JSON lines or by latestUninstallProgress for the
 * last progress one. uninstallDisplay combines one such object with the elapsed time, using the
 * number and size helpers. Nothing is remembered between calls, so the caller hands the earlier
 * progress back in as `previous`.
 */
#include "uninstall/UninstallProgress.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "support/Files.h"

namespace lirano {
namespace {

// Shown when the progress object has no usable "message", as with an empty object before the first
// report.
const char* const kDefaultProgressMessage = "正在停止本机任务并释放模型…";

void appendReplacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// The length of the valid UTF-8 sequence at `i`, or 0 when the bytes there
// do not start one (the caller then replaces the maximal invalid prefix).
std::size_t validSequenceAt(std::string_view s, std::size_t i, std::size_t& invalidLength) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    invalidLength = 1;
    if (lead < 0x80)
        return 1;
    std::size_t need;
    // The narrowed bounds below reject overlong forms after E0 and F0, and code points above
    // U+10FFFF after F4.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 upward end here, with invalidLength still 1.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size())
            return 0;
        const unsigned char c = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi)
            return 0;
        // Counts the bytes accepted so far, so a failure at the next one reports just this prefix
        // and the failing byte is examined again as a possible lead.
        invalidLength = k + 1;
    }
    return need + 1;
}

// How NSNumber's stringValue writes a JSON number.
std::string numberText(const Json& value) {
    if (value.is_number_integer())
        return value.dump();
    const double d = value.get<double>();
    // Whole doubles lose their fraction part, so 3.0 gives "3" while 2.5 goes through dump. Below
    // 1e15 a double holds each whole number exactly and the cast cannot overflow.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15)
        return std::to_string(static_cast<long long>(d));
    return value.dump();
}

// longLongValue of a JSON number: truncation toward zero, saturating.
long long numberAsInteger(const Json& value) {
    // This test has to come first: is_number_integer is also true for unsigned values, and reading
    // a large one as long long would not keep its value.
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    if (value.is_number_integer())
        return value.get<long long>();
    const double d = value.get<double>();
    // The limit sits just under 2^63 (about 9.223e18), because casting a double outside the range
    // of long long is undefined.
    if (d >= 9.2e18)
        return std::numeric_limits<long long>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
}

bool isNumber(const Json* value) { return value && value->is_number(); }

}  // namespace

std::string readLogTail(const std::filesystem::path& file, std::size_t window) {
    const UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened.valid())
        return {};
    const int fd = opened.get();
    std::string bytes;
    const off_t length = ::lseek(fd, 0, SEEK_END);
    // A file that cannot seek, such as a pipe, gives -1 here and ends as the empty text.
    if (length >= 0) {
        // With a window of 524288, a log of 600000 bytes is read from offset 75712. The cut can
        // fall inside a line or a character; the decoder replaces the broken bytes.
        const off_t start = static_cast<std::size_t>(length) < window ? 0 : length - static_cast<off_t>(window);
        // A failed seek is ignored: the read then starts wherever the handle is.
        (void)::lseek(fd, start, SEEK_SET);
        bytes.resize(window);
        std::size_t have = 0;
        // One read may return fewer bytes than asked, so the loop goes on until the window is full
        // or the file ends. Text appended meanwhile cannot push the result past the window.
        while (have < window) {
            const ssize_t n = ::read(fd, bytes.data() + have, window - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // A real read error drops what was already read, so callers get the empty text and
                // not a partial tail.
                have = 0;
                break;
            }
            if (n == 0)
                break;
            have += static_cast<std::size_t>(n);
        }
        bytes.resize(have);
    }
    return decodeUtf8Lossy(bytes);
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: one bad byte becomes three bytes of output, so the result can be
    // longer than the input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, the bulk of any log, are copied whole.
        std::size_t ascii = i;
        while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80)
            ++ascii;
        if (ascii > i) {
            out.append(bytes.substr(i, ascii - i));
            i = ascii;
            continue;
        }
        std::size_t invalid = 1;
        // Both outcomes advance `i` by at least one byte, which guarantees that the loop ends.
        const std::size_t n = validSequenceAt(bytes, i, invalid);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            appendReplacement(out);
            i += invalid;
        }
    }
    return out;
}

std::vector<Json> statusMessagesIn(std::string_view text) {
    std::vector<Json> messages;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // A line holding the prefix alone is skipped too, as there is no JSON after it.
        if (line.size() <= kStatusLinePrefix.size() || !line.starts_with(kStatusLinePrefix))
            continue;
        if (auto object = parseJsonObject(line.substr(kStatusLinePrefix.size())))
            messages.push_back(std::move(*object));
    }
    return messages;
}

Json latestUninstallProgress(std::string_view text, Json previous) {
    // The last well-formed progress line wins, so reading from the end stops at the first one found.
    while (!text.empty()) {
        // A trailing newline is found first and yields an empty line, which is skipped; the next
        // pass then sees the line before it.
        const auto start = text.rfind('\n', text.size() - 1);
        const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
        text = start == std::string_view::npos ? std::string_view() : text.substr(0, start);
        if (line.size() <= kStatusLinePrefix.size() || !line.starts_with(kStatusLinePrefix))
            continue;
        auto object = parseJsonObject(line.substr(kStatusLinePrefix.size()));
        if (object && stringMember(*object, "type") == "uninstall_progress")
            return std::move(*object);
    }
    return previous;
}

int uninstallStage(const Json& progress) {
    // A missing phase counts as "stopping", stage 0, whereas an unknown phase falls through to
    // stage 1.
    const std::string phase = stringMember(progress, "phase").value_or("stopping");
    if (phase == "checking" || phase == "stopping")
        return 0;
    if (phase == "finishing")
        return 2;
    return 1;
}

std::string formatFileByteCount(long long bytes) {
    if (bytes == 0)
        return "Zero KB";
    // Negating in unsigned arithmetic keeps the lowest long long valid, whose magnitude does not
    // fit in the signed type.
    unsigned long long magnitude = bytes < 0 ? 0ull - static_cast<unsigned long long>(bytes)
                                             : static_cast<unsigned long long>(bytes);
    const std::string sign = bytes < 0 ? "-" : "";
    if (magnitude < 1000)
        return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");

    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 1;
    // 128 bits are needed because the magnitude times 100 can pass 64 bits at the EB end.
    unsigned __int128 divisor = 1000;
    while (unit < 6 && magnitude >= divisor * 1000) {
        divisor *= 1000;
        ++unit;
    }
    while (true) {
        // Whole units for KB, tenths for MB, hundredths above, rounded half up.
        const int digits = unit == 1 ? 0 : unit == 2 ? 1 : 2;
        const unsigned scale = digits == 0 ? 1 : digits == 1 ? 10 : 100;
        const unsigned __int128 rounded = (static_cast<unsigned __int128>(magnitude) * scale + divisor / 2) / divisor;
        // Rounding can reach the next unit: 999999 bytes round to 1000 KB, so the loop runs again
        // in MB and gives "1 MB".
        if (rounded >= static_cast<unsigned __int128>(1000) * scale && unit < 6) {
            divisor *= 1000;
            ++unit;
            continue;
        }
        const auto whole = static_cast<unsigned long long>(rounded / scale);
        auto fraction = static_cast<unsigned>(rounded % scale);
        std::string text = sign + std::to_string(whole);
        if (fraction != 0) {
            std::string decimals = std::to_string(fraction);
            // Restores the leading zeros lost in the number: 2050000000 bytes give rounded 205,
            // fraction 5, then "05" and "2.05 GB". Trailing zeros are dropped afterwards, so 2.50
            // becomes "2.5 GB".
            decimals.insert(0, static_cast<std::size_t>(digits) - decimals.size(), '0');
            while (!decimals.empty() && decimals.back() == '0')
                decimals.pop_back();
            text += "." + decimals;
        }
        return text + " " + units[unit];
    }
}

std::string uninstallClockLine(long long seconds) {
    if (seconds < 0)
        seconds = 0;
    return "已用时 " + std::to_string(seconds / 60) + "分" + std::to_string(seconds % 60) + "秒 · 请保持窗口打开";
}

UninstallDisplay uninstallDisplay(const Json& progress, Seconds elapsed) {
    UninstallDisplay display;
    display.stage = uninstallStage(progress);
    display.text = stringMember(progress, "message").value_or(kDefaultProgressMessage);
    const Json* bytes = member(progress, "removed_bytes");
    const Json* files = member(progress, "removed_files");
    // The removed amount appears only when both members are numbers; one alone adds no line.
    if (isNumber(bytes) && isNumber(files))
        display.text += "\n已清理 " + formatFileByteCount(numberAsInteger(*bytes)) + " · " + numberText(*files) + " 个文件";
    const double seconds = elapsed.count();
    // An enormous duration shows as 0, since it could not be cast to long long.
    display.text += "\n" + uninstallClockLine(seconds > 9e15 ? 0 : static_cast<long long>(std::trunc(seconds)));
    return display;
}

}  // namespace lirano
