#include "src/shell/bridge.h"

#include <fmt/core.h>
#include <jsc/jsc.h>
#include <sodium.h>

#include <map>
#include <mutex>
#include <vector>

#include "context/app_config.h"
#include "shell/bridge_page_js.h"
#include "src/shell/page_message.h"
#include "src/shell/runtime.h"

namespace quenfold::shell {

namespace {

constexpr const char* kHandlerName = "ipc";
constexpr std::string_view kSecretMark = "%QUENFOLD_BRIDGE_SECRET%";
constexpr std::string_view kRefusal = "This page may not call the app.";
// Strings this long travel beside the JSON of a call or an answer.
constexpr size_t kLongText = 0x10000;
// One flush carries at most this much; the rest goes with the next one, so
// the page stays responsive under a flood. Several batches fit in a
// terminal's window of unseen output, so its reader fills the next while the
// page takes this one.
constexpr size_t kFlushBytes = 256 * 1024;

bool shows_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string prefix = std::string(context::kAssetOrigin) + "/";
  return uri && std::string_view(uri).starts_with(prefix);
}

std::string envelope(bool ok, const std::string& text) {
  if (ok) return R"({"ok":true,"value":)" + text + "}";
  return nlohmann::json{{"ok", false}, {"error", text}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// 32 random bytes as hex, new at each start.
std::string make_secret() {
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Takes the long strings out of an answer, moved, leaving {"__text__": n}
// in their place, for the page to put back.
void take_long_texts(nlohmann::json& value, std::vector<std::string>& texts) {
  if (value.is_string() && value.get_ref<const std::string&>().size() >= kLongText) {
    texts.push_back(std::move(value.get_ref<std::string&>()));
    value = nlohmann::json{{"__text__", texts.size() - 1}};
    return;
  }
  if (!value.is_structured()) return;
  for (auto& item : value) take_long_texts(item, texts);
}

}  // namespace

// The channels of one page load of one view. Messages from any thread queue
// here in order; the main loop flushes them to the page in one evaluation.
// Up to kFlushesInPage flushes are in the page at a time (the page takes them
// in the order sent): what comes meanwhile waits and goes with the next, so a flood
// makes few large flushes, while a message that finds room goes in the next
// main-loop turn. A flush is over once the page's handlers have run; the
// `Seen` of its messages runs then, or, when a handler returned a promise,
// once the page says that every such promise has settled, or when the page
// goes away.
class PageChannels : public ChannelSink, public std::enable_shared_from_this<PageChannels> {
 public:
  explicit PageChannels(WebKitWebView* view) : view_(view) { g_object_ref(view_); }
  ~PageChannels() override {
    close();
    g_object_unref(view_);
  }

  void deliver(uint64_t channel_id, nlohmann::json message, Seen seen) override {
    deliver_json(channel_id, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                 std::move(seen));
  }

  void deliver_json(uint64_t channel_id, std::string json, Seen seen) override {
    queue({channel_id, std::move(json), false, std::move(seen)});
  }

  void deliver_plain(uint64_t channel_id, std::string text, Seen seen) override {
    queue({channel_id, std::move(text), true, std::move(seen)});
  }

  // The page has finished with a batch; `took` holds its time on each message
  // that waited for a promise, in order, when it gave them all.
  void seen(uint64_t batch, const std::vector<PageTime>& took = {}) {
    std::vector<Seen> seens;
    {
      std::lock_guard lock(mutex_);
      auto node = in_flight_.extract(batch);
      if (node) seens = std::move(node.mapped());
    }
    const bool timed = took.size() == seens.size();
    for (size_t i = 0; i < seens.size(); ++i) seens[i](timed ? took[i] : std::nullopt);
  }

  // The page went away; nothing more reaches it, and what it had not finished
  // with counts as seen so no producer waits for it.
  void close() {
    std::vector<Seen> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto& item : queue_) {
        if (item.seen) dropped.push_back(std::move(item.seen));
      }
      queue_.clear();
      for (auto& [batch, seens] : in_flight_) {
        for (auto& seen : seens) dropped.push_back(std::move(seen));
      }
      in_flight_.clear();
    }
    for (auto& seen : dropped) seen();
  }

 private:
  // A message's JSON text, or, `plain`, a text that needs no escaping.
  struct Item {
    uint64_t channel;
    std::string text;
    bool plain;
    Seen seen;
  };

  void queue(Item item) {
    bool schedule = false;
    bool dropped = false;
    {
      std::lock_guard lock(mutex_);
      dropped = closed_;
      if (!dropped) {
        queue_.push_back(std::move(item));
        schedule = !scheduled_ && flushing_ < kFlushesInPage;
        scheduled_ = scheduled_ || schedule;
      }
    }
    if (dropped && item.seen) item.seen();
    if (schedule) {
      auto self = shared_from_this();
      post_to_main([self] { self->flush(); });
    }
  }

  // What the completion callback of one flush needs to find its batch.
  struct FlushDone {
    std::weak_ptr<PageChannels> channels;
    uint64_t batch;
  };

  void flush() {
    // The batch travels as one string argument and the page parses it as
    // JSON: much cheaper than making WebKit parse it as script source. A long
    // plain text goes as an argument of its own, [channel, null, n] in the
    // batch, so the page's JSON parse never reads it.
    std::string batch = "[";
    std::vector<std::string> texts;
    std::vector<Seen> seens;
    uint64_t batch_id = 0;
    bool again = false;  // more waits, and there is room for it
    {
      std::lock_guard lock(mutex_);
      scheduled_ = false;
      if (closed_ || flushing_ >= kFlushesInPage || queue_.empty()) return;
      size_t taken = 0, bytes = 0;
      for (; taken < queue_.size() && bytes < kFlushBytes; ++taken)
        bytes += queue_[taken].text.size();
      batch.reserve(bytes + taken + 1);
      for (size_t i = 0; i < taken; ++i) {
        Item& item = queue_[i];
        if (i) batch += ',';
        if (item.plain && item.text.size() >= kLongText) {
          batch += fmt::format("[{},null,{}]", item.channel, texts.size());
          texts.push_back(std::move(item.text));
        } else if (item.plain) {
          batch += fmt::format("[{},\"{}\"]", item.channel, item.text);
        } else {
          batch += fmt::format("[{},{}]", item.channel, item.text);
        }
        if (item.seen) seens.push_back(std::move(item.seen));
      }
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(taken));
      ++flushing_;
      batch_id = ++last_batch_;
      in_flight_.emplace(batch_id, std::move(seens));
      again = !queue_.empty() && flushing_ < kFlushesInPage;
      scheduled_ = again;
    }
    batch += "]";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "batch", g_variant_new_string(batch.c_str()));
    g_variant_dict_insert_value(&dict, "id", g_variant_new_uint64(batch_id));
    std::string script = kDeliverScript;
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string name = fmt::format("t{}", i);
      g_variant_dict_insert_value(&dict, name.c_str(), g_variant_new_string(texts[i].c_str()));
      script += (i ? "," : "") + name;
    }
    script += "])";
    // Held here: WebKit does not sink a floating argument, which leaked every
    // batch.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(view_, script.c_str(), -1, arguments, nullptr,
                                                   nullptr, nullptr, &PageChannels::flush_completed,
                                                   new FlushDone{weak_from_this(), batch_id});
    g_variant_unref(arguments);
    if (again) {
      post_to_next_turn([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
      });
    }
  }

  // The page's handlers have run over a batch (or it failed there, which
  // counts the same: the page will not take those messages again). The page
  // answers "pending" when some handler's promise has not settled yet.
  static void flush_completed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FlushDone> done(static_cast<FlushDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    g_autofree char* answer =
        value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    auto channels = done->channels.lock();
    if (!channels) return;
    bool more = false;
    {
      std::lock_guard lock(channels->mutex_);
      --channels->flushing_;
      more = !channels->queue_.empty() && !channels->closed_ && !channels->scheduled_;
      channels->scheduled_ = channels->scheduled_ || more;
    }
    if (!answer || std::string_view(answer) != "pending") channels->seen(done->batch);
    // What came while the page was busy goes now, whole.
    if (more) channels->flush();
  }

  // Ends with the list of the long texts' arguments.
  static constexpr const char* kDeliverScript =
      "return window.__quenfold && window.__quenfold.__deliver(JSON.parse(batch), id, [";

  WebKitWebView* view_;
  std::mutex mutex_;
  std::vector<Item> queue_;
  std::map<uint64_t, std::vector<Seen>> in_flight_;
  uint64_t last_batch_ = 0;
  bool scheduled_ = false;  // a flush is posted to the main loop
  int flushing_ = 0;        // flushes in the page
  bool closed_ = false;
};

Bridge::Bridge(CommandHandler commands)
    : commands_(std::move(commands)),
      secret_(make_secret()),
      seal_(R"({"secret":")" + secret_ + R"(",)") {}

Bridge::~Bridge() {
  for (auto& [label, attached] : views_) attached.channels->close();
}

void Bridge::attach(WebKitWebView* view, const std::string& label) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  std::string source(kBridgePageScript);
  source.replace(source.find(kSecretMark), kSecretMark.size(), secret_);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
  g_object_set_data_full(G_OBJECT(manager), "quenfold-view-label", g_strdup(label.c_str()), g_free);
  g_object_set_data(G_OBJECT(manager), "quenfold-view", view);
  g_signal_connect(manager, "script-message-with-reply-received::ipc",
                   G_CALLBACK(&Bridge::on_message), this);
  views_[label] = {view, std::make_shared<PageChannels>(view)};
}

void Bridge::add_plugin(const std::string& name, PluginHandler handler) {
  plugins_[name] = std::move(handler);
}

void Bridge::page_started(const std::string& label) {
  auto it = views_.find(label);
  if (it == views_.end()) return;
  it->second.channels->close();
  it->second.channels = std::make_shared<PageChannels>(it->second.view);
}

gboolean Bridge::on_message(WebKitUserContentManager* manager, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), "quenfold-view"));
  const char* label =
      static_cast<const char*>(g_object_get_data(G_OBJECT(manager), "quenfold-view-label"));
  // A call is its JSON text, or an array of that text and the long strings
  // taken out of it.
  JSCValue* first = value;
  std::vector<std::string> texts;
  bool whole = true;
  if (jsc_value_is_array(value)) {
    JSCValue* length = jsc_value_object_get_property(value, "length");
    int count = jsc_value_to_int32(length);
    g_object_unref(length);
    first = jsc_value_object_get_property_at_index(value, 0);
    for (int i = 1; i < count; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
      // As bytes: a string may hold U+0000.
      GBytes* piece = jsc_value_is_string(item) ? jsc_value_to_string_as_bytes(item) : nullptr;
      g_object_unref(item);
      whole = whole && piece;
      gsize size = 0;
      const char* data = piece ? static_cast<const char*>(g_bytes_get_data(piece, &size)) : nullptr;
      texts.emplace_back(data ? data : "", size);
      if (piece) g_bytes_unref(piece);
    }
  }
  g_autofree char* text =
      whole && jsc_value_is_string(first) ? jsc_value_to_string(first) : nullptr;
  if (first != value) g_object_unref(first);
  static_cast<Bridge*>(self)->handle_message(view, label ? label : "", text ? text : "",
                                             std::move(texts), jsc_value_get_context(value), reply);
  return TRUE;
}

void Bridge::handle_message(WebKitWebView* view, const std::string& label, const std::string& text,
                            std::vector<std::string> texts, JSCContext* js,
                            WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // The answer is its envelope's JSON, or an array of that JSON and the long
  // strings taken out of the value.
  auto send = [reply, js](bool ok, std::string answer, std::vector<std::string> texts) {
    post_to_main([reply, js, ok, answer = std::move(answer), texts = std::move(texts)] {
      std::string body = envelope(ok, answer);
      JSCValue* value = jsc_value_new_string(js, body.c_str());
      if (!texts.empty()) {
        GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
        g_ptr_array_add(items, value);
        for (const std::string& text : texts) {
          // From bytes: a string may hold U+0000.
          GBytes* bytes = g_bytes_new_static(text.data(), text.size());
          g_ptr_array_add(items, jsc_value_new_string_from_bytes(js, bytes));
          g_bytes_unref(bytes);
        }
        value = jsc_value_new_array_from_garray(js, items);
        g_ptr_array_unref(items);
      }
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  Resolver resolver([send](bool ok, std::string answer) { send(ok, std::move(answer), {}); },
                    [send](nlohmann::json value) {
                      std::vector<std::string> texts;
                      take_long_texts(value, texts);
                      send(true,
                           value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           std::move(texts));
                    });

  auto it = views_.find(label);
  if (it == views_.end() || it->second.view != view || !shows_app_page(view) || !sealed(text)) {
    resolver.reject(std::string(kRefusal));
    return;
  }
  auto message = read_page_message(text, std::move(texts));
  if (!message) {
    resolver.reject(message.error());
    return;
  }
  if (message->seen) {
    it->second.channels->seen(*message->seen, message->took);
    resolver.resolve(nullptr);
    return;
  }
  Call call;
  call.name = std::move(message->cmd);
  call.args = std::move(message->args);
  // A call with a "bytes" member carries raw bytes instead of arguments.
  std::weak_ptr<PageChannels> channels = it->second.channels;
  call.open_channel = [channels](uint64_t id) {
    auto sink = channels.lock();
    return sink ? Channel(id, sink) : Channel();
  };
  call.window = label;
  call.resolver = std::move(resolver);
  dispatch(std::move(call));
}

bool Bridge::sealed(std::string_view text) const {
  // Compared in constant time, so the time taken tells a frame nothing.
  return text.size() >= seal_.size() && sodium_memcmp(text.data(), seal_.data(), seal_.size()) == 0;
}

void Bridge::dispatch(Call call) {
  constexpr std::string_view kPlugin = "plugin:";
  if (call.name.starts_with(kPlugin)) {
    auto bar = call.name.find('|');
    std::string plugin =
        bar == std::string::npos ? "" : call.name.substr(kPlugin.size(), bar - kPlugin.size());
    std::string command = bar == std::string::npos ? "" : call.name.substr(bar + 1);
    auto found = plugins_.find(plugin);
    std::optional<std::string> refusal;
    if (found == plugins_.end() || command.empty()) {
      refusal = fmt::format("Command {} not allowed by ACL", call.name);
    } else if (gate_) {
      refusal = gate_(call);
    }
    if (refusal) {
      call.resolver.reject(*refusal);
      return;
    }
    Resolver resolver = call.resolver;
    std::string name = call.name;
    try {
      found->second(command, std::move(call));
    } catch (const nlohmann::json::exception& error) {
      // An option of the wrong JSON type fails the call, not the program.
      resolver.reject(invalid_args_text(name, error.what()));
    }
    return;
  }
  Resolver resolver = call.resolver;
  std::string name = call.name;
  if (!commands_ || !commands_(std::move(call))) {
    resolver.reject(fmt::format("Command {} not found", name));
  }
}

}  // namespace quenfold::shell
