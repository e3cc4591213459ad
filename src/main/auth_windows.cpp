/*
 * Opens the sign-in and chat windows, each a GTK window around its own WebKit view, and reports
 * the sign-in's outcome to the main page as events. A sign-in ends when the page navigates to the
 * callback scheme: the policy handler stops that load, emits the address and closes the window on
 * a later turn. A shared counter numbers the sign-ins, so a window that was replaced or closed by
 * command doesn't report a failure or a close as if it were the current one. The chat window is
 * kept and hidden instead, and opening it again shows the same page.
 */
#include "src/main/auth_windows.h"

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "context/settings.h"
#include "src/common/url.h"
#include "src/shell/application.h"
#include "src/shell/plugin_event.h"
#include "src/shell/runtime.h"
#include "src/shell/tls_trust.h"
#include "src/shell/window_geometry.h"

namespace quenfold::app {

namespace {

// Number of the current sign-in. Both opening and closing by command raise it, so a window whose
// own number differs is out of date.
std::atomic<uint64_t> generation{0};

constexpr double kSignInWidth = 520, kSignInHeight = 760;
constexpr double kChatWidth = 440, kChatHeight = 700;
constexpr int kChatMinWidth = 360, kChatMinHeight = 480;

bool is_sign_in_label(const std::string& label) {
  return label.size() >= 7 && label.starts_with("sign-in");
}

// Only asks each window to close; the end of a sign-in is reported from sign_in_destroyed, when
// the window really goes.
void close_sign_in_windows(shell::Application& app) {
  for (const auto& label : app.windows().labels()) {
    if (!is_sign_in_label(label)) continue;
    if (const auto* w = app.windows().find(label)) gtk_window_close(w->window);
  }
}

// Fits the window to the work area of the main window's monitor and centres it.
void size_and_center_window(shell::Application& app, GtkWindow* window, double width,
                            double height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  // A widget has no GdkWindow until it is realized, so each step can come up empty: the main
  // window's monitor, then this window's own, then the primary one. With none at all the window
  // keeps the default size its caller set.
  if (const auto* main = app.windows().find("main")) {
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main->window)))
      monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  if (!monitor && gtk_widget_get_window(GTK_WIDGET(window)))
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window)));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GTK speaks logical pixels; the placement rule works in physical ones.
  shell::WorkArea physical{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                           double(scale)};
  // The position comes back in physical pixels and is divided by the scale: at scale 2, x = 1400
  // becomes 700. The size goes to GTK undivided. As a default size it counts only for the first
  // showing, so callers run this before they show the window.
  shell::Placement p = shell::fit_and_centre(physical, width, height, std::nullopt);
  gtk_window_set_default_size(window, int(p.inner_width), int(p.inner_height));
  gtk_window_move(window, p.x / scale, p.y / scale);
}

// State of one sign-in window. The window owns it through its object data, and the signal handlers
// borrow the pointer.
struct SignInWindow {
  std::string scheme;
  std::string address;  // where the window opened: what "Try again" loads
  std::string label;
  uint64_t generation = 0;
  // Set once the callback has arrived; from then on neither a load failure nor the window's
  // closing is reported.
  std::atomic<bool> handled{false};
};

// Returning TRUE means the decision was made here, FALSE leaves it to WebKit. Responses are passed
// on first because only navigation and new-window decisions can be cast to the type used below.
gboolean sign_in_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<SignInWindow*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = common::parse_url(uri ? uri : "");
  // Tested before the https rule, which would otherwise block the callback's own scheme. `handled`
  // is set before the event goes out, so the closing that follows isn't also taken for the user
  // giving up.
  if (url && url->scheme == self->scheme) {
    self->handled = true;
    shell::events().emit("auth-window-callback", url->href());
    // Close once this signal is over; the redirect page is never loaded.
    shell::post_to_next_turn([label = self->label] {
      // The window may be gone by this turn, and its SignInWindow with it, so the lambda holds a
      // copy of the label and looks the window up again.
      auto* app = shell::Application::instance();
      const auto* w = app ? app->windows().find(label) : nullptr;
      if (w) gtk_window_close(w->window);
    });
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Anything that doesn't parse or isn't https is dropped, plain http included; the window stays
  // on the page it has.
  if (!url || url->scheme != "https") {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Escapes text for a double-quoted attribute, where a bare quote would end the value early. Each
// character is read once, so the ampersand of an inserted entity isn't escaped again; bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Our own page in place of WebKit's bare error text; no script: the button
// is a link to the sign-in address.
std::string offline_page(const std::string& address) {
  // fmt turns the doubled braces of the CSS into single ones; the lone pair in the link takes the
  // address. That is the sign-in's first address, not the one that failed, so trying again starts
  // the sign-in over.
  return fmt::format(R"(<!doctype html><html><head><meta charset="utf-8">
<title>Can't reach Shopify</title><style>
body{{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
font:15px/1.5 system-ui,sans-serif;color:#17130f;background:#fff}}
main{{max-width:340px;padding:24px;text-align:center}}h1{{font-size:22px;margin:0 0 8px}}
p{{margin:0 0 20px;color:#5b534c}}a{{display:inline-block;padding:9px 18px;border-radius:6px;
background:#ff6d2f;color:#fff;text-decoration:none}}</style></head><body><main>
<h1>Can't reach Shopify</h1><p>Check your internet connection, then try again.</p>
<a role="button" href="{}">Try again</a></main></body></html>)",
                     html_escaped(address));
}

// A page that cannot load shows ours, and the main page hears of it so its
// wait for the sign-in ends. Loads stopped on purpose (our own policy, a
// callback, a newer load) are not failures.
gboolean sign_in_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri,
                             GError* error, gpointer data) {
  auto* self = static_cast<SignInWindow*>(data);
  if (self->handled ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      error->domain == WEBKIT_POLICY_ERROR)
    return FALSE;
  // The failing address is passed as the page's own, so the view still counts as being there. An
  // outdated window gets the page too, but only the current one emits the event. `handled` stays
  // false, so closing the window after a failure still emits "auth-window-closed".
  webkit_web_view_load_alternate_html(view, offline_page(self->address).c_str(), failing_uri,
                                      nullptr);
  if (generation.load() == self->generation)
    shell::events().emit("sign-in-failed", std::string(error->message));
  return TRUE;
}

// Reports a close only if no callback came and no newer open or close command has raised the
// counter.
void sign_in_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<SignInWindow*>(data);
  if (!self->handled && generation.load() == self->generation)
    shell::events().emit("auth-window-closed", nullptr);
}

// The chat's rule: https loads go ahead, other navigations and new windows are dropped. There is
// no callback scheme here, so it needs no state.
gboolean https_only_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto url = common::parse_url(uri ? uri : "");
  if (url && url->scheme == "https") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// Lets a caller notice that the sign-in it started has since been replaced or closed: the number
// it kept no longer matches.
uint64_t sign_in_generation() { return generation.load(); }

// Replaces any open sign-in with a new one. The address is checked before anything changes, so a
// bad one returns an error and leaves the present window and its number alone.
common::CommandResult open_sign_in_window(const std::string& address, const std::string& scheme) {
  auto* app = shell::Application::instance();
  if (!app) return common::command_error("The app is not running.");
  auto url = common::parse_url(address);
  if (!url) return common::command_error(url.error());
  if (url->scheme != "https")
    return common::command_error(fmt::format("Not a web address: {}", address));

  // Raised before the old windows are asked to close, so they are out of date by the time they are
  // destroyed and stay silent. The number also goes into the label, which keeps it distinct from
  // that of a window still closing.
  uint64_t n = ++generation;
  close_sign_in_windows(*app);

  auto* self = new SignInWindow;
  self->scheme = scheme;
  self->address = url->href();
  self->label = fmt::format("sign-in-{}", n);
  self->generation = n;

  // An ephemeral context keeps cookies and storage in memory only, so each sign-in starts without
  // the session of an earlier one.
  WebKitWebContext* private_context = webkit_web_context_new_ephemeral();
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", private_context, nullptr));
  // The view holds its own reference to the context; dropping this one lets the context go with
  // the view.
  g_object_unref(private_context);
  shell::trust_extra_ca(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&sign_in_decide_policy), self);
  g_signal_connect(view, "load-failed", G_CALLBACK(&sign_in_load_failed), self);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Sign in with Shopify");
  gtk_window_set_default_size(window, int(kSignInWidth), int(kSignInHeight));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(&sign_in_destroyed), self);
  // Frees the state when the window is finalized, which comes after its "destroy" signal, so
  // sign_in_destroyed can still read it.
  g_object_set_data_full(G_OBJECT(window), "quenfold-sign-in", self,
                         [](gpointer data) { delete static_cast<SignInWindow*>(data); });
  app->adopt_window(self->label, window, view);

  size_and_center_window(*app, window, kSignInWidth, kSignInHeight);
  webkit_web_view_load_uri(view, url->href().c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return nullptr;
}

// The counter goes up even when no window is open, which also outdates a number a caller took
// earlier. The closed window then emits no "auth-window-closed".
common::CommandResult close_sign_in_window() {
  ++generation;
  if (auto* app = shell::Application::instance()) close_sign_in_windows(*app);
  return nullptr;
}

common::CommandResult open_chat_window() {
  auto* app = shell::Application::instance();
  if (!app) return common::command_error("The app is not running.");
  // An existing chat window may be minimized or hidden by its close control, so it is restored,
  // shown and raised; its page isn't loaded again.
  if (const auto* chat = app->windows().find("chat")) {
    gtk_window_deiconify(chat->window);
    gtk_widget_show(GTK_WIDGET(chat->window));
    gtk_window_present(chat->window);
    return nullptr;
  }
  auto url = common::parse_url(context::setting_text("/maker/dashboard") + "/?view=studio-chat");
  if (!url) return common::command_error(url.error());

  // Uses the app's shared web context, unlike the sign-in, so the chat shares cookies and storage
  // with the other views in that context.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context(), nullptr));
  shell::trust_extra_ca(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&https_only_policy), nullptr);
  // The minimum is set on the view; GTK won't let the window shrink below what its child requests.
  gtk_widget_set_size_request(GTK_WIDGET(view), kChatMinWidth, kChatMinHeight);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, "Chat with Quenfold");
  gtk_window_set_default_size(window, int(kChatWidth), int(kChatHeight));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Its close control only hides it; it goes with the main window.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                     // Returning TRUE stops GTK's default of destroying the window, so the "chat"
                     // label stays registered and the next open finds it.
                     gtk_widget_hide(w);
                     return TRUE;
                   }),
                   nullptr);
  app->adopt_window("chat", window, view);
  size_and_center_window(*app, window, kChatWidth, kChatHeight);
  webkit_web_view_load_uri(view, url->href().c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return nullptr;
}

}  // namespace quenfold::app
