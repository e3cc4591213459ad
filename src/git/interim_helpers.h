/*
 * Looks up programs on the inherited PATH and strips control characters from text, with no state
 * of its own. resolve_program walks the entries that augmented_path returns; the two sanitize
 * functions share one loop and differ only in whether newlines survive.
 */
#pragma once

// Stand-ins for the shared PATH and text helpers until they land in src/main.
// Same names and behaviour; this file goes away when they do.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenfold::app {

inline std::optional<std::string> augmented_path() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  return std::string(path);
}

inline std::optional<std::filesystem::path> resolve_program(std::string_view name) {
  auto path = augmented_path();
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // Empty and relative entries are skipped, since they would depend on the current directory:
    // "/a::b:/c" tries only /a and /c.
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / name;
      struct stat info;
      // A directory can carry the execute bit too, so access alone would accept one.
      if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

namespace interim {
inline std::string sanitize(std::string_view text, size_t n, bool keep_newline) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < n;) {
    auto b = static_cast<uint8_t>(text[i]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    // Keeps a sequence cut off at the end of the text from being read past it.
    len = std::min(len, text.size() - i);
    uint32_t cp = b;
    // Two-byte sequences are decoded because U+0080 to U+009F are written that way. Longer ones
    // keep their lead byte as cp, which lies above the control range.
    if (len == 2) cp = ((b & 0x1F) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F);
    bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (!control || (keep_newline && cp == '\n')) {
      out.append(text.substr(i, len));
      // Dropped characters don't use up the limit: "a", a bell and "b" with n = 2 give "ab".
      ++kept;
    }
    i += len;
  }
  return out;
}
}  // namespace interim

inline std::string sanitize_output(std::string_view text, size_t n) {
  return interim::sanitize(text, n, true);
}
inline std::string sanitize_line(std::string_view text, size_t n) {
  return interim::sanitize(text, n, false);
}

}  // namespace quenfold::app
