/*
 * Wraps nlohmann-json so that bad text, absent keys and values of the wrong type come back as
 * nothing instead of as exceptions. The typed getters find their value through member and check
 * its type before reading it; integerMember leaves the conversion to integerValue.
 */
#include "support/Json.h"

#include <cmath>
#include <limits>

namespace lirano {

std::optional<Json> parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> parseJsonObject(std::string_view text) {
    auto value = parseJson(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

std::string compactJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The pointer leads into `object`, so it must not outlive it or be kept across changes to it. A
// key whose value is JSON null gives a valid pointer, not nullptr.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> boolMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<long long> integerValue(const Json& value) {
    if (value.is_number_integer()) {
        // Unsigned values above 9223372036854775807 have no long long equivalent and would turn
        // negative.
        if (value.is_number_unsigned() && value.get<unsigned long long>() >
                static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // Casting a double outside the int64 range is undefined, so the bounds stay slightly
        // inside it. 3.0 gives 3; 3.5 and NaN give nothing.
        if (!std::isfinite(d) || std::floor(d) != d || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

std::optional<long long> integerMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value)
        return std::nullopt;
    return integerValue(*value);
}

}  // namespace lirano
