#pragma once
// The desktop's proxy for an address through GProxyResolver (GNOME settings,
// KDE, the environment, PAC files through libproxy), in the form curl takes.
#include <string>
#include <vector>

#include "platform/SystemProxy.h"

namespace lirano::gtk {

class GioSystemProxy final : public SystemProxy {
public:
    // Runs on a background thread; the lookup may block briefly.
    std::optional<std::string> httpsProxy(const std::string& url) override;

    // The first usable proxy of a resolver answer, mapped to curl's schemes;
    // nothing when the first usable entry is a direct connection.
    static std::optional<std::string> choose(const std::vector<std::string>& answer);
};

}  // namespace lirano::gtk
