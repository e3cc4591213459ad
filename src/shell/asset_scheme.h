#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "context/asset_store.h"

namespace quenfold::shell {

struct ServedAsset {
  std::string key;  // the record that answered, e.g. "/app.html"
  std::string bytes;
  std::string content_type;
};

// Maps a request path of the app's scheme to a record: a trailing "/" is
// dropped, the path is percent-decoded, then the path itself, the path with
// ".html", the path's "/index.html" and finally "/index.html" are tried.
std::optional<ServedAsset> resolve_asset(const context::AssetStore& store,
                                         std::string_view request_path);

std::string content_type_for(std::string_view path);

// The Content-Security-Policy an HTML page is served with: the one the
// interface's build wrote into its meta tag (with the hash of its inline
// start-up script), or a policy that allows nothing when there is none.
std::string page_policy(std::string_view html);

// Serves `store` on quenfold://localhost/ for every view of `web_context`,
// registered secure and CORS-enabled. The store must outlive the context.
void register_asset_scheme(WebKitWebContext* web_context, const context::AssetStore& store);

}  // namespace quenfold::shell
