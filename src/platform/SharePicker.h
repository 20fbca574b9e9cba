#pragma once
// The system share picker (NSSharingServicePicker on macOS; on Linux a native
// dialog offering "open with" and "show in files" for the prepared files).
#include <filesystem>
#include <vector>

namespace lirano {

class WebView;

class SharePicker {
public:
    virtual ~SharePicker() = default;
    // Main thread. Offers `items` (in this order), shown relative to the web
    // view's bounds at their minimum-Y edge. The files stay in place afterwards.
    virtual void show(const std::vector<std::filesystem::path>& items, WebView& anchor) = 0;
};

}  // namespace lirano
