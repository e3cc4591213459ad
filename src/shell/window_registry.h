#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quenfold::shell {

// The application's windows by label ("main", "chat", "sign-in-3"). Main
// thread only.
class WindowRegistry {
 public:
  struct Window {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  void add(const std::string& label, Window window);
  void remove(const std::string& label);
  const Window* find(const std::string& label) const;
  std::vector<std::string> labels() const;
  bool empty() const { return windows_.empty(); }
  // Destroys the window; its destroy handler removes it from the registry.
  void destroy(const std::string& label);

 private:
  std::map<std::string, Window> windows_;
};

}  // namespace quenfold::shell
