#pragma once

#include <webkit2/webkit2.h>

namespace quenfold::shell {

// When the build names an extra trusted CA (test builds only), a page whose
// certificate that CA issued is let through for its host alone; any other
// certificate error still fails the load.
void trust_extra_ca(WebKitWebView* view);

}  // namespace quenfold::shell
