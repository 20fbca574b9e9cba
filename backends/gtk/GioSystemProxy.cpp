#include "GioSystemProxy.h"

#include <gio/gio.h>

#include "GObjectPtr.h"

namespace lirano::gtk {

std::optional<std::string> GioSystemProxy::choose(const std::vector<std::string>& answer) {
    for (const auto& entry : answer) {
        const auto colon = entry.find("://");
        if (colon == std::string::npos)
            continue;
        const std::string scheme = entry.substr(0, colon);
        const std::string rest = entry.substr(colon + 3);
        if (scheme == "direct")
            return std::nullopt;
        if (rest.empty())
            continue;
        if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5")
            return entry;
        // GLib says "socks" when the version is not known; curl's name for
        // the common case is socks5.
        if (scheme == "socks")
            return "socks5://" + rest;
        // Anything else curl would misread as http; try the next entry.
    }
    return std::nullopt;
}

std::optional<std::string> GioSystemProxy::httpsProxy(const std::string& url) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver)
        return std::nullopt;
    GError* raw = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (!proxies)
        return std::nullopt;
    std::vector<std::string> answer;
    for (gchar** p = proxies; *p; ++p)
        answer.emplace_back(*p);
    g_strfreev(proxies);
    return choose(answer);
}

}  // namespace lirano::gtk
