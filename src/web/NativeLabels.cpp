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
                                weakly(
                                    weak_from_this(),
                                    [fallback, completion](MusicApplication& app, Result<Json> value) {
                                        // The page may have moved to another origin meanwhile.
                                        const auto now = app.browser ? app.browser->url() : std::nullopt;
                                        if (!now || !app.sameOrigin(*now)) {
                                            completion(fallback);
                                            return;
                                        }
                                        auto accepted = acceptedNativeLabels(value, fallback.size());
                                        completion(accepted ? std::move(*accepted) : fallback);
                                    },
                                    [fallback, completion](const Result<Json>&) { completion(fallback); }));
}

}  // namespace lirano
