// The menu plug-in on GtkMenu: menus of text items the page builds and pops
// up; the application, window and help menus of macOS mean nothing here.
#include <fmt/core.h>
#include <gtk/gtk.h>

#include <mutex>
#include <vector>

#include "src/common/json_decode.h"
#include "src/platform/os_error.h"
#include "src/shell/plugins.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;

// One menu, kept in the resource table under its id. The mutex guards the items, since shared
// ownership lets several calls hold the same menu at once.
struct MenuResource : Resources::Resource {
  std::mutex mutex;
  std::vector<json> items;  // {id, text, enabled}
};

// Fills in what the page left out: empty id, empty text, enabled. Only a literal false disables an
// item; null or 0 leaves it enabled.
json item_of(const json& given) {
  return {{"id", given.value("id", json(""))},
          {"text", given.value("text", json(""))},
          {"enabled", given.value("enabled", json(true)) != json(false)}};
}

std::expected<json, std::string> run(const std::string& command, const Call& call) {
  // These are answered before the arguments are looked at, so they succeed with no menu id.
  if (command == "set_as_app_menu" || command == "set_as_help_menu_for_nsapp" ||
      command == "set_as_window_menu" || command == "set_as_windows_menu_for_nsapp")
    return nullptr;
  const json& args = *QUENFOLD_TRY(object_args(call));
  if (command == "new") {
    auto menu = std::make_shared<MenuResource>();
    for (const auto& item : member(args, "items")) menu->items.push_back(item_of(item));
    return resources().add(menu);
  }
  auto rid = common::decode_u32(member(args, "rid"));
  // An unreadable id, an unknown one and one of another resource kind all end as null here and
  // share one error.
  auto menu = rid ? std::dynamic_pointer_cast<MenuResource>(resources().get(*rid)) : nullptr;
  if (!menu) return std::unexpected("no menu with that id");
  std::lock_guard lock(menu->mutex);
  if (command == "append") {
    const json& items = member(args, "items");
    // The page may send one item or a list; anything that is not a list is taken as a single item.
    if (!items.is_array()) {
      menu->items.push_back(item_of(items));
      return nullptr;
    }
    for (const auto& item : items) menu->items.push_back(item_of(item));
    return nullptr;
  }
  // The answer is a copy made while the lock is still held, so later appends do not change it.
  if (command == "items") return menu->items;
  if (command == "popup") {
    GtkWidget* popup = gtk_menu_new();
    for (const auto& item : menu->items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item["text"].get<std::string>().c_str());
      gtk_widget_set_sensitive(entry, item["enabled"].get<bool>());
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), entry);
    }
    // GTK widgets start hidden; without this the menu would pop up without its entries.
    gtk_widget_show_all(popup);
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    return nullptr;
  }
  return std::unexpected(fmt::format("{} is not supported on this platform", command));
}

}  // namespace

void install_menu_plugin(Bridge& bridge) {
  bridge.add_plugin("menu", [](const std::string& command, Call call) {
    auto result = run(command, call);
    call.resolver.settle(result);
  });
}

}  // namespace quenfold::shell
