#pragma once

// Default handlers in a temporary XDG_DATA_HOME (under the test's HOME): each
// launch appends its argument count and arguments, one a line, to a marker
// file. Links (https, http) take %u; files and folders take %f.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace quenfold::testing {

class DesktopHandlers {
 public:
  explicit DesktopHandlers(const std::string& home)
      : marker_(home + "/launched.txt"), recorder_(home + "/record") {
    namespace fs = std::filesystem;
    fs::remove(marker_);
    const fs::path apps = home + "/.local/share/applications";
    write(recorder_, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" +
                         marker_ + "'\n");
    fs::permissions(recorder_, fs::perms::owner_all);
    write(apps / "quenfold-test-links.desktop",
          "[Desktop Entry]\nType=Application\nName=Links\nExec=" + recorder_ +
              " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    write(apps / "quenfold-test-files.desktop",
          "[Desktop Entry]\nType=Application\nName=Files\nExec=" + recorder_ +
              " %f\nMimeType=text/plain;inode/directory;\n");
    write(apps / "mimeapps.list",
          "[Default Applications]\n"
          "x-scheme-handler/https=quenfold-test-links.desktop\n"
          "x-scheme-handler/http=quenfold-test-links.desktop\n"
          "text/plain=quenfold-test-files.desktop\n"
          "inode/directory=quenfold-test-files.desktop\n");
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // The marker's lines once `lines` of them are there (none after 10 s).
  std::vector<std::string> launched(size_t lines) const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(marker_);
      std::vector<std::string> out;
      for (std::string line; std::getline(in, line);) out.push_back(line);
      if (out.size() >= lines) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  void clear() const { std::filesystem::remove(marker_); }
  const std::string& marker() const { return marker_; }
  // The recorder script, for a test's own "editor".
  const std::string& recorder() const { return recorder_; }

 private:
  std::string marker_, recorder_;
};

}  // namespace quenfold::testing
