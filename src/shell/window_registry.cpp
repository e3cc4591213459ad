/*
 * Keeps the window handles in a map sorted by label, where adding a known label replaces its
 * entry. find() hands out a pointer into the map that must not be used once that entry is removed;
 * destroy() ignores an unknown label.
 */
#include "src/shell/window_registry.h"

namespace quenfold::shell {

void WindowRegistry::add(const std::string& label, Window window) { windows_[label] = window; }

void WindowRegistry::remove(const std::string& label) { windows_.erase(label); }

const WindowRegistry::Window* WindowRegistry::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<std::string> WindowRegistry::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

void WindowRegistry::destroy(const std::string& label) {
  if (const Window* w = find(label)) gtk_widget_destroy(GTK_WIDGET(w->window));
}

}  // namespace quenfold::shell
