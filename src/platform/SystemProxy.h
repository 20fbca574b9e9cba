#pragma once
// The desktop's HTTPS proxy setting, for the runtime download.
#include <optional>
#include <string>

namespace lirano {

class SystemProxy {
public:
    virtual ~SystemProxy() = default;
    // The proxy for `url` as "http://host:port" (or the desktop's form), or
    // nothing for a direct connection. May block briefly; never called on the main thread.
    virtual std::optional<std::string> httpsProxy(const std::string& url) = 0;
};

}  // namespace lirano
