/*
 * Opens the real main window under GTK and checks it from both sides: widget state through GTK
 * calls, page state through scripts run in the web view. The fixture builds an application for
 * each test and waits until the page shows its start-up or sign-in screen, so a test body begins
 * with a mounted page. run_js hands results back as JSON text, so a string comes with its quotes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "context/context.h"
#include "src/shell/application.h"
#include "support/gtk_test.h"

namespace quenfold::shell {
namespace {

using namespace std::chrono_literals;
using quenfold::testing::run_js;
using quenfold::testing::spin_for;
using quenfold::testing::spin_until;
using quenfold::testing::wait_for_js;

// Both screens count because the page moves from one to the other by itself, and a check may come
// before or after that move. Path and screen must agree, so a route whose screen is not mounted
// yet does not pass.
constexpr const char* kStartupOrSignIn =
    "(location.pathname === '/' && document.querySelector('[data-screen=\"startup\"]')) || "
    "(location.pathname === '/login' && document.querySelector('[data-screen=\"login\"]'))";

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quenfold::testing::ensure_gtk();
    auto context = context::generate_context(std::make_unique<const context::AssetStore>());
    ASSERT_TRUE(context.has_value());
    app = std::make_unique<Application>(std::move(*context));
    view = app->open_main_window();
    window = app->windows().find("main")->window;
    // Without a session the start-up goes on to the sign-in by itself.
    ASSERT_TRUE(wait_for_js(view, kStartupOrSignIn))
        << "the start-up screen never mounted: "
        << run_js(view, "return location.href + document.body.innerHTML.slice(0, 300)");
  }
  std::unique_ptr<Application> app;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
};

TEST_F(MainWindowTest, OpensUndecoratedAtItsSizeOnTheEmbeddedPage) {
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr) << "the windows have no icon";
  // The sizes window managers draw, not the 512-pixel image.
  std::vector<int> sizes;
  for (GList* icon = icons; icon; icon = icon->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(icon->data);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    sizes.push_back(gdk_pixbuf_get_width(pixbuf));
  }
  EXPECT_EQ(sizes, (std::vector<int>{32, 64, 128}));
  // Frees the list alone: the pixbufs still belong to GTK.
  g_list_free(icons);
  // A widget reports a width of 1 until its first layout, so the size is compared only after that.
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) > 1; }));
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(view)), 1200);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(view)), 660);
  // The start-up moves on to its next route by itself: the loaded document tells where it opened.
  EXPECT_EQ(run_js(view, "return performance.getEntriesByType('navigation')[0].name"),
            "\"quenfold://localhost/\"");
  EXPECT_EQ(run_js(view, "return isSecureContext && typeof crypto.subtle.digest === 'function'"),
            "true");
  // The page's module scripts ran: the router rendered the start-up screen.
  EXPECT_EQ(run_js(view,
                   "return document.querySelectorAll('script[type=module], "
                   "link[rel=modulepreload]').length > 0"),
            "true");
  // The SHA-256 of the single byte 01 begins with 4b, which is 75. This shows that the digest
  // works and not only that it exists.
  EXPECT_EQ(run_js(view,
                   "const d = await crypto.subtle.digest('SHA-256', new Uint8Array([1]));"
                   "return new Uint8Array(d)[0]"),
            "75");
}

TEST_F(MainWindowTest, UnknownPathsLandInTheAppAndPreviewGoesHome) {
  webkit_web_view_load_uri(view, "quenfold://localhost/no/such/screen");
  ASSERT_TRUE(wait_for_js(
      view, "location.pathname === '/app' && document.querySelector('[data-screen=\"app\"]')"))
      << run_js(view, "return location.href + document.body.innerText");
  webkit_web_view_load_uri(view, "quenfold://localhost/preview");
  ASSERT_TRUE(wait_for_js(view, kStartupOrSignIn));
}

TEST_F(MainWindowTest, TimersKeepTheirRateWhileTheWindowIsHidden) {
  // WebKit's hidden-page throttling would hold the fast timer to about 1 s.
  run_js(view,
         "window.__slow = 0; window.__fast = 0;"
         "setInterval(() => window.__slow++, 1000); setInterval(() => window.__fast++, 100);"
         "return 0");
  gtk_widget_hide(GTK_WIDGET(window));
  ASSERT_TRUE(wait_for_js(view, "document.visibilityState === 'hidden'", 10s))
      << "hiding the window did not hide the page, so this test would prove nothing";
  auto ticks = [&] { return run_js(view, "return [window.__slow, window.__fast].join(' ')"); };
  int slow0, fast0, slow1, fast1;
  // The leading quote in the pattern is the JSON string's own; a result of 2 shows that both
  // numbers were read.
  ASSERT_EQ(std::sscanf(ticks().c_str(), "\"%d %d\"", &slow0, &fast0), 2);
  spin_for(8s);
  ASSERT_EQ(std::sscanf(ticks().c_str(), "\"%d %d\"", &slow1, &fast1), 2);
  // Over 8 s the slow timer is due 8 times and the fast one 80, so 7 and 60 leave room for a busy
  // machine. Held to one tick a second, the fast timer would reach only about 8.
  EXPECT_GE(slow1 - slow0, 7) << "the 1 s timer slowed down while hidden";
  EXPECT_GE(fast1 - fast0, 60) << "the 100 ms timer was throttled while hidden";
}

}  // namespace
}  // namespace quenfold::shell
