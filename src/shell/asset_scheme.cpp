/*
 * Answers WebKit's requests for the app's own URI scheme from the asset store. Registration hands
 * WebKit the handler and a pointer to the store; each request's path is then resolved to an asset,
 * whose bytes go back as an in-memory stream with a type and headers. For HTML the policy embedded
 * in the page is repeated as a response header.
 */
#include "src/shell/asset_scheme.h"

#include <string>

#include "context/app_config.h"
#include "src/common/text.h"

namespace quenfold::shell {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  // The size test must come first: with a longer tail the unsigned subtraction wraps and substr
  // throws.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& store = *static_cast<const context::AssetStore*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = resolve_asset(store, path ? path : "");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = static_cast<gint64>(asset->bytes.size());
  // Copies the bytes, since WebKit may read the stream after this function has returned and the
  // asset is gone.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              std::string(context::kAssetOrigin).c_str());
  // An exact comparison: a charset added to the type in content_type_for would drop the policy
  // header.
  if (asset->content_type == "text/html")
    soup_message_headers_append(headers, "Content-Security-Policy",
                                page_policy(asset->bytes).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::string page_policy(std::string_view html) {
  constexpr std::string_view kMeta = R"(<meta http-equiv="content-security-policy" content=")";
  // A page the build gave no policy runs nothing.
  constexpr std::string_view kNothing = "default-src 'none'";
  // Matched byte for byte, so a tag with other letter case, spacing or attribute order counts as
  // no policy.
  const size_t at = html.find(kMeta);
  if (at == std::string_view::npos) return std::string(kNothing);
  const size_t start = at + kMeta.size();
  const size_t end = html.find('"', start);
  if (end == std::string_view::npos) return std::string(kNothing);
  return std::string(html.substr(start, end - start));
}

std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view suffix, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},     {".woff2", "font/woff2"},   {".webp", "image/webp"},
      {".txt", "text/plain"},
  };
  // No suffix is the tail of another, so the table's order is free: data.json does not end in .js.
  for (const auto& kind : kKinds) {
    if (ends_with(path, kind.suffix)) return std::string(kind.type);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> resolve_asset(const context::AssetStore& store,
                                         std::string_view request_path) {
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = common::percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  // The first hit wins. A request for /notes/ tries /notes, /notes.html, /notes/index.html, then
  // /index.html, so the result is empty only when the store lacks the index too. The type follows
  // the candidate found, not the request.
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = store.get(candidate)) {
      return ServedAsset{candidate, std::move(*bytes), content_type_for(candidate)};
    }
  }
  return std::nullopt;
}

void register_asset_scheme(WebKitWebContext* web_context, const context::AssetStore& store) {
  const std::string scheme(context::kAssetScheme);
  // The store goes in as a bare pointer with no destroy callback, so it must outlive every request
  // made through this context.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &serve_request,
                                         const_cast<context::AssetStore*>(&store), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quenfold::shell
