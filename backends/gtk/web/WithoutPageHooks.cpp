// The web engine module as users get it: no page script, whatever the options say.
#include "PageHooks.h"

namespace lirano::gtk {

std::shared_ptr<void> attachPageHooks(WebKitWebView*, const WebViewOptions&) { return nullptr; }

}  // namespace lirano::gtk
