#pragma once
// JSON through nlohmann-json. Parsing never throws to the caller: outside
// input that is not JSON simply yields nothing.
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

namespace lirano {

using Json = nlohmann::json;

// Parses any JSON value; nothing when the text is not exactly one JSON value
// or is not valid UTF-8.
std::optional<Json> parseJson(std::string_view text);
// Parses and requires an object at the top level.
std::optional<Json> parseJsonObject(std::string_view text);
// Compact form, with invalid UTF-8 in strings replaced rather than thrown on.
std::string compactJson(const Json& value);

// Typed member access that tolerates any shape.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> stringMember(const Json& object, std::string_view key);
std::optional<bool> boolMember(const Json& object, std::string_view key);
// An integer member: a JSON integer, or a float with no fractional part that
// fits in int64 (page numbers arrive as doubles).
std::optional<long long> integerMember(const Json& object, std::string_view key);
std::optional<long long> integerValue(const Json& value);

}  // namespace lirano
