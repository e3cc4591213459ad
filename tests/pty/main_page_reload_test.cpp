/*
 * Checks that reloading the main page closes the terminals this page had opened. The test sets up
 * the application and bridge, lets the page's own script open two terminals, and waits for output
 * to prove that their channel works. After the reload it looks from the native side, through
 * pty_write, until both ids are refused, and last waits for the page to come up again.
 */
#include <gtest/gtest.h>

#include <memory>

#include "context/context.h"
#include "src/main/app_main.h"
#include "src/main/command_table.h"
#include "src/pty/terminals.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "support/gtk_test.h"
#include "support/temp_home.h"

namespace quenfold::pty {
namespace {

using quenfold::testing::run_js;
using quenfold::testing::spin_until;
using quenfold::testing::wait_for_js;

TEST(MainPageReload, ClosesTheTerminalsThePageOpened) {
  quenfold::testing::ensure_gtk();
  auto context = context::generate_context(std::make_unique<const context::AssetStore>());
  ASSERT_TRUE(context.has_value());
  shell::Application application(std::move(*context));
  shell::Bridge bridge(&app::invoke_handler);
  app::install_shell(application, bridge);
  WebKitWebView* view = application.open_main_window();
  ASSERT_TRUE(wait_for_js(view, "window.__quenfold && document.querySelector('[data-screen]')"));

  std::string answer = run_js(view, R"(
    window.seen = [];
    const onOutput = new __quenfold.Channel((m) => window.seen.push(m));
    const ids = [];
    for (let i = 0; i < 2; ++i)
      ids.push(await __quenfold.invoke('pty_open', {cols: 80, rows: 24, onOutput}));
    const start = Date.now();
    while (window.seen.length === 0 && Date.now() - start < 15000)
      await new Promise((r) => setTimeout(r, 10));
    return [ids, window.seen.length > 0];
  )");
  auto result = nlohmann::json::parse(answer, nullptr, false);
  ASSERT_TRUE(result.is_array()) << answer;
  ASSERT_EQ(result[1], true) << "no output reached the page: " << answer;
  auto ids = result[0];
  ASSERT_EQ(ids.size(), 2u) << answer;
  // An empty write types nothing into the shell but is still refused for an id that is not open,
  // so it serves as a probe.
  for (const auto& id : ids) EXPECT_TRUE(pty_write(id.get<uint32_t>(), "").has_value());

  webkit_web_view_reload(view);
  // The reload has only been started at this point, so the closing is polled for; one check made
  // at once could come too early.
  ASSERT_TRUE(spin_until([&] {
    return !pty_write(ids[0].get<uint32_t>(), "").has_value() &&
           !pty_write(ids[1].get<uint32_t>(), "").has_value();
  }));
  for (const auto& id : ids) {
    EXPECT_EQ(pty_write(id.get<uint32_t>(), "echo\r").error(), "the terminal is closed");
  }
  ASSERT_TRUE(wait_for_js(view, "window.__quenfold && document.querySelector('[data-screen]')"));
}

}  // namespace
}  // namespace quenfold::pty
