#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/call.h"
#include "src/shell/channel.h"

namespace quenfold::shell {

class PageChannels;

// Channel flushes on their way to a page or in it at once. Under a flood the
// page takes a flush only between its frames and its emulator's parse slices,
// tens of milliseconds apart, so with only a couple on their way the emulator
// ran out of work while the next were still coming. Each producer's own bound
// still caps what is unseen.
inline constexpr int kFlushesInPage = 8;

// The road between the main view's page and the core: calls come in through
// a script message handler with reply; channel messages go out in batches,
// one script evaluation per main-loop turn. Main thread only.
class Bridge {
 public:
  // Handles a command call; false when the name is not one of its commands.
  using CommandHandler = std::function<bool(Call)>;
  // Handles "plugin:<name>|<command>" once the call is allowed.
  using PluginHandler = std::function<void(const std::string& command, Call call)>;
  // Decides whether a window may make a plug-in call; nullopt when it may,
  // else the refusal text.
  using PluginGate = std::function<std::optional<std::string>(const Call& call)>;

  explicit Bridge(CommandHandler commands);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Gives `view` (labelled `label`) the bridge.
  void attach(WebKitWebView* view, const std::string& label);

  void add_plugin(const std::string& name, PluginHandler handler);
  void set_plugin_gate(PluginGate gate) { gate_ = std::move(gate); }

  // A fresh page in the view: channels of the old page are dropped.
  void page_started(const std::string& label);

  // Hands one call on, as the message handler does (also used by tests).
  void dispatch(Call call);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  // `texts` are the long strings the page sent beside the call's JSON.
  void handle_message(WebKitWebView* view, const std::string& label, const std::string& text,
                      std::vector<std::string> texts, JSCContext* js,
                      WebKitScriptMessageReply* reply);
  // Whether `text` begins with this start's secret, as only the injected
  // script in the view's top frame can send it.
  bool sealed(std::string_view text) const;

  struct Attached {
    WebKitWebView* view = nullptr;
    std::shared_ptr<PageChannels> channels;
  };
  CommandHandler commands_;
  // Made at each start; every message of the page's script begins with
  // seal_: {"secret":"<secret_>",
  const std::string secret_;
  const std::string seal_;
  PluginGate gate_;
  std::map<std::string, PluginHandler> plugins_;
  std::map<std::string, Attached> views_;
};

}  // namespace quenfold::shell
