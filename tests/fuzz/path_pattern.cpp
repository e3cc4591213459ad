// Permission patterns: a pattern compiles only when the grants' own check
// passes it (never an empty one); what it matches lies beneath the folder it
// names before its first wildcard; a pattern of plain names matches the path
// it spells. The input is the pattern, a line feed, then a path.

#include "context/grants.h"
#include "src/shell/permissions.h"
#include "tests/fuzz/fuzz_target.h"

namespace shell = quenfold::shell;

namespace {

bool beneath(std::string_view path, std::string_view root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path.substr(root.size()).starts_with('/'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Folders that do not exist: resolving them through links finds nothing to follow.
  static const shell::Folders folders = {"/fuzz/home",  "/fuzz/data", "/fuzz/config",
                                         "/fuzz/cache", "/fuzz/log",  "/fuzz/resource"};
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  const size_t line_feed = text.find('\n');
  const std::string_view pattern = text.substr(0, line_feed);
  const std::string_view path =
      line_feed == std::string_view::npos ? std::string_view() : text.substr(line_feed + 1);

  auto error = quenfold::context::path_pattern_error(pattern);
  if (pattern.empty()) FUZZ_EXPECT(error);
  auto glob = shell::PathGlob::compile(pattern, folders);
  if (!glob) return 0;
  FUZZ_EXPECT(!error);
  const std::string root = glob->literal_root();
  auto normal = shell::normalize_lexically(path);
  if (normal && *normal == path && glob->matches(path)) FUZZ_EXPECT(beneath(path, root));
  if (pattern.starts_with('/') && pattern.find('*') == std::string_view::npos) {
    auto spelled = shell::normalize_lexically(pattern);
    FUZZ_EXPECT(spelled && glob->matches(*spelled));
  }
  return 0;
}
