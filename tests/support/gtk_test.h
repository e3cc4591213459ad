#pragma once

// Helpers for tests that run a real GTK main loop and WebKit view (under
// Xvfb in `make test`).

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "support/test_limits.h"

namespace quenfold::testing {

inline void ensure_gtk() {
  static bool ready = [] {
    g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    return gtk_init_check(nullptr, nullptr);
  }();
  if (!ready) throw std::runtime_error("no display: run the GUI tests under xvfb-run");
}

// Runs the main loop until `done` holds or the time runs out. The loop
// blocks until something happens, so an answer is taken the moment it comes;
// a 1 ms tick wakes it for conditions other threads change on their own.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = test_limit(std::chrono::seconds(20))) {
  auto end = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(
      1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = done();
  while (!met && std::chrono::steady_clock::now() <= end) {
    g_main_context_iteration(nullptr, TRUE);
    met = done();
  }
  g_source_remove(tick);
  return met;
}

inline void spin_for(std::chrono::milliseconds span) {
  spin_until([] { return false; }, span);
}

// Runs `body` as an async function in the page and answers the JSON of what
// it returns (or awaits), or "error: ..." when it throws.
inline std::string run_js(WebKitWebView* view, const std::string& body,
                          std::chrono::milliseconds limit = test_limit(std::chrono::seconds(20))) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_call_async_javascript_function(
      view, ("return JSON.stringify(await (async () => {" + body + "})());").c_str(), -1, nullptr,
      nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (error) {
          out->text = std::string("error: ") + error->message;
          g_error_free(error);
        } else {
          g_autofree char* s = jsc_value_to_string(value);
          out->text = s ? s : "";
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  if (!spin_until([&] { return result.done; }, limit)) return "error: timed out";
  return result.text;
}

// Waits until `predicate` (a JS expression) is true in the page.
inline bool wait_for_js(WebKitWebView* view, const std::string& predicate,
                        std::chrono::milliseconds limit = test_limit(std::chrono::seconds(20))) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (run_js(view, "try { return !!(" + predicate + "); } catch { return false; }") == "true")
      return true;
    spin_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace quenfold::testing
