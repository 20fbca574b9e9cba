#include "web/PageMessageBytes.h"

#include <string>
#include <string_view>

#include "support/Base64.h"

namespace lirano {
namespace {

bool holdsBytes(const Json& value) {
    if (value.is_binary())
        return true;
    if (value.is_structured())
        for (const auto& item : value)
            if (holdsBytes(item))
                return true;
    return false;
}

void restore(Json& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        if (bytes.has_subtype() && bytes.subtype() == kTypedArrayBytes) {
            // What every rule reads of JSON.stringify's object of a typed
            // array (a dictionary, empty exactly when the array is, named
            // by indices only), without a member for every byte.
            Json object = Json::object();
            if (!bytes.empty())
                object["0"] = bytes.front();
            value = std::move(object);
            return;
        }
        value = base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return;
    }
    if (value.is_structured())
        for (auto& item : value)
            restore(item);
}

// The one place that reads bytes: the save channel's top-level `data`.
bool bytesRead(const ScriptMessage& message, std::string_view key) {
    // Callers pass only top-level keys, so a `data` nested deeper is not exempt.
    return message.name == "liranoSave" && key == "data";
}

}  // namespace

bool holdsBytesForTexts(const ScriptMessage& message) {
    // A body that is no object has no keys to exempt, so all of it is searched.
    if (!message.body.is_object())
        return holdsBytes(message.body);
    for (const auto& [key, value] : message.body.items())
        if (!bytesRead(message, key) && holdsBytes(value))
            return true;
    return false;
}

void restoreTextsFromBytes(ScriptMessage& message) {
    if (!message.body.is_object()) {
        restore(message.body);
        return;
    }
    for (auto& [key, value] : message.body.items())
        if (!bytesRead(message, key))
            restore(value);
}

}  // namespace lirano
