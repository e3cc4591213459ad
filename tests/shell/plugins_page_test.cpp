/*
 * Drives the assembled shell through its real web view and checks what page scripts get back from
 * the native plug-ins. The fixture builds the application and the bridge, joins them, opens the
 * main window and waits until the interface has drawn a screen. Tests then run JavaScript in that
 * view, which calls `__quenfold.invoke`, and compare the JSON text of the answer with files,
 * widgets or launched programs on the native side. The page must be ready before a script runs, so
 * tests that reload or reopen the window wait again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "context/context.h"
#include "src/main/app_main.h"
#include "src/main/command_table.h"
#include "src/shell/application.h"
#include "src/shell/bridge.h"
#include "src/shell/folders.h"
#include "support/desktop_handlers.h"
#include "support/gtk_test.h"
#include "support/https_server.h"
#include "support/temp_home.h"

namespace quenfold::shell {
namespace {

using quenfold::testing::run_js;
using quenfold::testing::spin_until;
using quenfold::testing::wait_for_js;

// The shell as the program assembles it, on a real main window.
class PluginsPageTest : public ::testing::Test {
 public:
  // Needs GTK started before the application is made, and the shell installed before the window
  // opens, since the page calls the bridge as soon as its scripts run. The final wait asks for
  // both the script interface and a drawn screen, so a test does not run against a half-loaded
  // page.
  void SetUp() override {
    quenfold::testing::ensure_gtk();
    auto context = context::generate_context(std::make_unique<const context::AssetStore>());
    ASSERT_TRUE(context.has_value());
    app = std::make_unique<Application>(std::move(*context));
    bridge = std::make_unique<Bridge>(&app::invoke_handler);
    app::install_shell(*app, *bridge);
    view = app->open_main_window();
    ASSERT_TRUE(wait_for_js(view, "window.__quenfold && document.querySelector('[data-screen]')"));
  }
  // Members are destroyed in reverse order, so the bridge goes before the application it was
  // installed on.
  std::unique_ptr<Application> app;
  std::unique_ptr<Bridge> bridge;
  // Borrowed from the main window. The test that destroys that window looks up the new view and
  // leaves this one alone.
  WebKitWebView* view = nullptr;
};

TEST_F(PluginsPageTest, APageWritesAndReadsAFileInTheDataFolder) {
  // A file the page itself never writes: its own stores are saved as it starts.
  std::string answer = run_js(view, R"(
    const q = __quenfold;
    const dir = await q.invoke('plugin:path|resolve_directory', {directory: 'AppData'});
    await q.invoke('plugin:fs|mkdir', {path: dir + '/stores', recursive: true});
    await q.invoke('plugin:fs|write_text_file', {path: dir + '/stores/plugins-test.json', data: '{"a":1}'});
    return [dir, await q.invoke('plugin:fs|read_text_file', {path: dir + '/stores/plugins-test.json'})];
  )");
  // The script returns an array, which comes back as JSON text. The file's content is a string
  // inside it, so its quotes are escaped: `{"a":1}` is expected as `"{\"a\":1}"`. The file on
  // disk, read next, holds the plain seven bytes.
  const std::string dir = folders().app_data;
  EXPECT_EQ(answer, "[\"" + dir + "\",\"{\\\"a\\\":1}\"]");
  std::ifstream in(dir + "/stores/plugins-test.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"a":1})");
  // Guards the real home folder: the data folder has to lie under the temporary one.
  EXPECT_TRUE(dir.starts_with(quenfold::testing::kTempHome));
  // The stores hold the merchant's sessions: the user's alone.
  EXPECT_EQ(std::filesystem::status(dir + "/stores/plugins-test.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A file handle belongs to the page that opened it. The test opens one, proves it works, reloads,
// and expects the same id to be refused.
TEST_F(PluginsPageTest, AReloadClosesTheOldPagesFileHandles) {
  const std::string file = folders().app_data + "/handle.json";
  std::filesystem::create_directories(folders().app_data);
  std::ofstream(file) << "old";
  // The one-byte read shows that the handle is good before the reload, so the later refusal can
  // only come from the reload. It also leaves two of the three bytes unread, so a handle that
  // survived would still have something to return.
  std::string rid =
      run_js(view, "const rid = await __quenfold.invoke('plugin:fs|open', {path: '" + file +
                       "', read: true});"
                       "await __quenfold.invoke('plugin:fs|read', {rid, len: 1});"
                       "return rid;");
  // The id is pasted into a later script as text, so an answer without a digit, such as an error,
  // must stop the test here.
  ASSERT_NE(rid.find_first_of("0123456789"), std::string::npos) << rid;
  webkit_web_view_reload(view);
  // The old page still meets the readiness condition just after the reload is asked for. Waiting
  // for loading to begin first keeps the next wait from being satisfied by that old page.
  ASSERT_TRUE(spin_until([&] { return webkit_web_view_is_loading(view); }));
  ASSERT_TRUE(wait_for_js(view, "window.__quenfold && document.querySelector('[data-screen]')"));
  EXPECT_EQ(run_js(view, "try { await __quenfold.invoke('plugin:fs|read', {rid: " + rid +
                             ", len: 3}); return 'read' } catch (e) { return e }"),
            R"("resource id is invalid")");
}

TEST_F(PluginsPageTest, TheWindowPluginAnswersForTheLabelledWindow) {
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Other window");
  // The second window is registered without a web view. That is enough here, because the calls are
  // made from the main view and only name the other window by its label.
  app->windows().add("other", {GTK_WINDOW(other), nullptr});
  gtk_window_set_title(app->windows().find("main")->window, "Main window");
  const std::string title = "return await __quenfold.invoke('plugin:window|title', ";
  EXPECT_EQ(run_js(view, title + "{label: 'other'})"), R"("Other window")");
  EXPECT_EQ(run_js(view, title + "{label: 'main'})"), R"("Main window")");
  // Without a label the command answers for the window that the calling page is in.
  EXPECT_EQ(run_js(view, title + "{})"), R"("Main window")");
  EXPECT_EQ(run_js(view,
                   "try { await __quenfold.invoke('plugin:window|title', {label: 'nope'}) }"
                   " catch (e) { return e }"),
            R"("window not found: nope")");
  // The label is taken out of the registry before the widget is destroyed, so the registry does
  // not keep a pointer to a dead window.
  app->windows().remove("other");
  gtk_widget_destroy(other);
}

TEST_F(PluginsPageTest, OsAppAndWindowAnswer) {
  EXPECT_EQ(run_js(view, "return await __quenfold.invoke('plugin:os|platform', {})"), R"("linux")");
  EXPECT_EQ(run_js(view, "return await __quenfold.invoke('plugin:app|identifier', {})"),
            R"("desktop.quenfold")");
  EXPECT_EQ(run_js(view, "return await __quenfold.invoke('plugin:window|start_dragging', {})"),
            "null");
  EXPECT_EQ(run_js(view, "return await __quenfold.invoke('plugin:window|is_visible', {})"), "true");
  // A command outside the allowed set is rejected with a message, which the script catches and
  // returns as its result.
  EXPECT_EQ(run_js(view,
                   "try { await __quenfold.invoke('plugin:window|set_size', {}) }"
                   " catch (e) { return e }"),
            R"("Command plugin:window|set_size not allowed by ACL")");
  // The script still runs and answers after its own window is hidden, which is what lets the next
  // call show it again.
  run_js(view, "await __quenfold.invoke('plugin:window|hide', {}); return 0");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app->windows().find("main")->window)));
  run_js(view, "await __quenfold.invoke('plugin:window|show', {}); return 0");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app->windows().find("main")->window)));
}

TEST_F(PluginsPageTest, TheCloseControlEndsTheApplication) {
  bool exited = false;
  app->add_exit_hook([&exited] { exited = true; });
  // run() opens its own main window: close the test's and use the running one.
  app->windows().destroy("main");
  // The idle callback runs once `run()` turns the main loop. It returns G_SOURCE_CONTINUE until
  // the new main window exists and its page is ready, so it polls instead of blocking the loop.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PluginsPageTest*>(data);
        auto* found = self->app->windows().find("main");
        if (!found) return G_SOURCE_CONTINUE;
        if (run_js(found->view,
                   "return !!(window.__quenfold && document.querySelector('[data-screen]'))") !=
            "true")
          return G_SOURCE_CONTINUE;
        // Sent without a callback, because the command closes the window that the script runs in
        // and no answer is waited for.
        webkit_web_view_evaluate_javascript(found->view,
                                            "__quenfold.invoke('plugin:window|close', {})", -1,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
  // Returns only after the close request has ended the loop. The exit hook must have run by then,
  // and no window may remain registered.
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(exited);
  EXPECT_TRUE(app->windows().empty());
}

TEST_F(PluginsPageTest, APageFetchesOverHttpsAndIsRefusedPlainHttp) {
  quenfold::testing::HttpsServer server(quenfold::testing::kTestKeys + "/localhost.pem",
                                        quenfold::testing::kTestKeys + "/localhost.key");
  // What interface/src/lib/native/http.ts sends for a JSON POST.
  std::string answer = run_js(view, R"(
    const q = __quenfold;
    const body = btoa(JSON.stringify({items: [{id: 'a'}]}));
    const rid = await q.invoke('plugin:http|fetch', {method: 'POST', url: ')" +
                                        server.url("/echo") + R"(',
      headers: [['content-type', 'application/json']], body});
    const head = await q.invoke('plugin:http|fetch_send', {rid});
    let text = '';
    for (;;) {
      const chunk = await q.invoke('plugin:http|fetch_read_body', {rid});
      text += atob(chunk.data);
      if (chunk.done) break;
    }
    const echo = JSON.parse(text);
    let refused;
    try { await q.invoke('plugin:http|fetch', {method: 'GET', url: 'http://localhost:4321/'}); }
    catch (e) { refused = e; }
    return [head.status, echo.method, echo.body, refused];
  )");
  // The echo shows that the method and the base64 body arrived decoded. The plain HTTP address is
  // refused by `fetch` itself, before any `fetch_send`, so nothing has to listen on that port.
  EXPECT_EQ(answer,
            R"([200,"POST","{\"items\":[{\"id\":\"a\"}]}","url not allowed on the configured )"
            R"(scope: http://localhost:4321/"])");
}

TEST_F(PluginsPageTest, ANewWindowLinkOpensInTheDefaultBrowser) {
  // Must exist before the clicks, so that the links reach these recording handlers and not a real
  // browser.
  quenfold::testing::DesktopHandlers handlers(quenfold::testing::kTempHome);
  std::string answer = run_js(view, R"(
    const make = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      document.body.append(a);
      return a;
    };
    const click = (a, init) => a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, ...init}));
    return [
      click(make('https://example.com/blank', '_blank')),
      click(make('https://example.com/ctrl'), {ctrlKey: true}),
      click(make('https://example.com/meta', '_blank'), {metaKey: true}),
      click(make('https://example.com/here')),
    ].map((went) => !went);
  )");
  // The first two are cancelled in the page and opened outside; the view
  // does not follow the last one but hands it outside too.
  EXPECT_EQ(answer, "[true,true,false,false]");
  // Three opened links leave six lines: three "1" and three addresses. They are sorted because the
  // launches may finish in any order. The link clicked with the meta key is absent from the list.
  auto lines = handlers.launched(6);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"1", "1", "1", "https://example.com/blank",
                                      "https://example.com/ctrl", "https://example.com/here"}));
  // The plain link must not have navigated the view away from the interface.
  EXPECT_EQ(run_js(view, "return location.protocol"), R"("quenfold:")");
}

TEST_F(PluginsPageTest, TheInterfaceRunsUnderItsPolicyAndNoFrameLoads) {
  // The start-up screen is there: the app's scripts ran under the header.
  std::string answer = run_js(view, R"(
    const load = (src) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done(img.naturalWidth > 0);
      img.onerror = () => done(false);
      img.src = src;
    });
    const png = await (await fetch('/icons/icon.png')).blob();
    const dataUrl = await new Promise((done) => {
      const reader = new FileReader();
      reader.onload = () => done(reader.result);
      reader.readAsDataURL(png);
    });
    const images = [await load('/icons/icon.png'), await load(URL.createObjectURL(png)),
                    await load(dataUrl)];
    const blocked = [];
    document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.effectiveDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true';
    document.body.append(inline);
    for (const src of ['data:text/html,<p>x</p>', 'http://127.0.0.1:9/', 'about:srcdoc']) {
      const frame = document.createElement('iframe');
      if (src === 'about:srcdoc') frame.srcdoc = '<p>x</p>'; else frame.src = src;
      document.body.append(frame);
    }
    // The refusals are reported as events, after the fact.
    for (let i = 0; i < 1500 && new Set(blocked).size < 2; i++)
      await new Promise((r) => setTimeout(r, 10));
    return {images, inlineRan: !!window.__inlineRan, blocked: [...new Set(blocked)].sort()};
  )");
  // `blocked` is reduced to distinct directives and sorted, so the number and order of violation
  // events do not matter. All three image sources load (path, blob and data URL), while the inline
  // script leaves its flag unset.
  EXPECT_EQ(answer, R"({"images":[true,true,true],"inlineRan":false,)"
                    R"("blocked":["frame-src","script-src-elem"]})");
}

}  // namespace
}  // namespace quenfold::shell
