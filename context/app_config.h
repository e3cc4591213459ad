#pragma once

#include <string_view>

// What the product is, fixed at build time. Outside addresses live in the
// settings file instead (context/settings.h).
namespace quenfold::context {

inline constexpr std::string_view kProductName = "Quenfold Studio";
inline constexpr std::string_view kVersion = "2.1.5";
inline constexpr std::string_view kIdentifier = "desktop.quenfold";
inline constexpr std::string_view kDescription = "Syncs products from Shopify to Webflow";
inline constexpr std::string_view kPackageName = "quenfold-desktop-syncer";
// The scheme the embedded interface is served on.
inline constexpr std::string_view kAssetScheme = "quenfold";
inline constexpr std::string_view kAssetOrigin = "quenfold://localhost";

struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = kProductName;
  int width = 1200;  // inner size, logical pixels
  int height = 660;
  // On a smaller screen the window opens smaller, down to this: the least
  // the page's layout holds at with the drawer beside it.
  int min_width = 1080;
  int min_height = 600;
  bool centred = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool visible = true;
  bool focused = true;
  // Auto-sync hides the window and needs the page's timers at full rate.
  bool background_throttling = false;
};

inline constexpr MainWindowConfig kMainWindow{};

}  // namespace quenfold::context
