#pragma once

// Moves HOME and the XDG folders to a fresh temporary folder before anything
// in the test program asks GLib for them (GLib reads them once).

#include <stdlib.h>

#include <string>

namespace quenfold::testing {

inline const std::string& temp_home() {
  static const std::string home = [] {
    char pattern[] = "/tmp/quenfold-home-XXXXXX";
    std::string root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
    return root;
  }();
  return home;
}

// Runs at load time, before main and before GTK starts.
inline const std::string& kTempHome = temp_home();

}  // namespace quenfold::testing
