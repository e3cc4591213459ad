/*
 * Lets a web view load pages whose certificate one extra CA file vouches for. The failure handler
 * is connected only when the setting names a file; it verifies the failed certificate against that
 * CA, records an exception in the view's context and loads the address again. On the other paths
 * it returns FALSE, which leaves the failure to WebKit.
 */
#include "src/shell/tls_trust.h"

#include "context/settings.h"

namespace quenfold::shell {

namespace {

gboolean on_tls_errors(WebKitWebView* view, const char* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer) {
  const std::string ca_file = context::setting_text("/tls/extraCaFile");
  if (ca_file.empty()) return FALSE;
  GError* error = nullptr;
  GTlsCertificate* ca = g_tls_certificate_new_from_file(ca_file.c_str(), &error);
  if (!ca) {
    g_clear_error(&error);
    return FALSE;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GTlsCertificateFlags problems = g_tls_certificate_verify(certificate, nullptr, ca);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(ca);
  if (problems != 0) return FALSE;
  g_autoptr(GUri) uri = g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return FALSE;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, g_uri_get_host(uri));
  // The exception has to be recorded before this load, which meets the same certificate again.
  webkit_web_view_load_uri(view, failing_uri);
  return TRUE;
}

}  // namespace

void trust_extra_ca(WebKitWebView* view) {
  if (context::setting_text("/tls/extraCaFile").empty()) return;
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_errors), nullptr);
}

}  // namespace quenfold::shell
