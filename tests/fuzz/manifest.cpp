// The update manifest: any answer of the update address is read without a
// crash; an offer is newer than the running version, prints for the page, and
// its raw answer reads again as the same offer.

#include "src/shell/updater.h"
#include "tests/fuzz/fuzz_target.h"

namespace shell = quenfold::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const shell::UpdaterConfig config = [] {
    shell::UpdaterConfig c;
    c.endpoint = "https://updates.invalid/manifest.json";
    c.current_version = "1.0.0";
    c.platform = "linux-x86_64";
    return c;
  }();
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  auto offer = shell::read_manifest(config, text);
  if (!offer) {
    FUZZ_EXPECT(!offer.error().empty());
    return 0;
  }
  // Read as JSON: no NUL outside a string, nor a raw one inside.
  FUZZ_EXPECT(text.find('\0') == std::string_view::npos);
  if (!*offer) return 0;
  const shell::UpdateOffer& read = **offer;
  FUZZ_EXPECT(shell::compare_versions(read.version, config.current_version) ==
              std::strong_ordering::greater);
  FUZZ_EXPECT(!read.url.empty() && !read.signature.empty());
  (void)read.to_json().dump();
  auto again = shell::read_manifest(config, read.raw.dump());
  FUZZ_EXPECT(again && *again);
  const shell::UpdateOffer& reread = **again;
  FUZZ_EXPECT(reread.version == read.version && reread.url == read.url &&
              reread.signature == read.signature && reread.raw == read.raw);
  return 0;
}
