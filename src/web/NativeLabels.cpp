// Reading the page's own wording for native panels and notices.
#include "app/MusicApplication.h"
#include "web/NativeLabelRules.h"

namespace lirano {

void MusicApplication::nativeLabels(const std::vector<std::string>& attributes, const std::vector<std::string>& fallback,
                                    std::function<void(std::vector<std::string>)> completion) {
    const auto current = browser ? browser->url() : std::nullopt;
    if (!current || !sameOrigin(*current) || attributes.size() != fallback.size()) {
        completion(fallback);
        return;
    }
    // Main thread: the script's value, or the error it raised.
    browser->evaluateJavaScript(nativeLabelScript(attributes),
                                [weak = weak_from_this(), fallback, completion = std::move(completion)](Result<Json> value) {
                                    auto app = weak.lock();
                                    if (!app) {
                                        completion(fallback);
                                        return;
                                    }
                                    // The page may have moved to another origin meanwhile.
                                    const auto now = app->browser ? app->browser->url() : std::nullopt;
                                    if (!now || !app->sameOrigin(*now)) {
                                        completion(fallback);
                                        return;
                                    }
                                    auto accepted = acceptedNativeLabels(value, fallback.size());
                                    completion(accepted ? std::move(*accepted) : fallback);
                                });
}

}  // namespace lirano
