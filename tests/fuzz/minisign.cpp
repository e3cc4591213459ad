// The package's signature: any .minisig text is read without a crash, and
// only the key's own signatures of the bytes verify, whatever the text around
// them (the free comment, line ends, blanks in the base64 lines).

#include "src/shell/minisign.h"

#include <array>
#include <string>

#include "tests/fuzz/fuzz_target.h"

namespace {

// A key made for these targets only, and its two signatures (prehashed and
// legacy) of kData.
constexpr std::string_view kPublicKey = "RWTV223ri+dJD5eB7PGyxNcYRwTIVu7oMMpF6Khf89M429r100aS0TiF";
constexpr std::string_view kData = "quenfold fuzz package\n";
constexpr std::string_view kTrustedComment = "trusted comment: version:2.0.0 platform:linux-x86_64";
struct Signed {
  std::string_view signature;
  std::string_view global;
};
constexpr std::array<Signed, 2> kSignatures = {{
    {"RUTV223ri+dJDwAByxfMBY2q9iU0Hl+ewODJSXeHxmvgoGW8oSla77vWCZ7I4REw+7yt2sziM8Tf4yl9rxNkHqCf7rzW/"
     "jad+wc=",
     "g7FZm0p0eTQSpBmvvmvd62qUYm92GO42SPhCGMfrQVTXbbRInWnNUfhB31F9YqPQQlNpG46QXqvClwqteGwWDw=="},
    {"RWTV223ri+dJD0051IE57isJ50k/cc/iuyXh8WL5zzYOc2emV/CqSMiHa8BEWfpMWA7s+0d7tEJBSKk+01eMmchMGpCw/"
     "Su2NgE=",
     "P5y9dwIlnTxiACgQiaSRQGkaptdjZp4fsxQ+R+YZ9mNT7D8+lAaCcZltQbGvClpmmrNPtxvONeEzR37qL+sqDw=="},
}};

std::string without_blanks(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r') out += c;
  }
  return out;
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  auto verified = quenfold::shell::verify_minisign(kData, kPublicKey, text);
  if (!verified) {
    FUZZ_EXPECT(!verified.error().empty());
    return 0;
  }
  auto lines = quenfold::fuzz::split(text, "\n");
  FUZZ_EXPECT(lines.size() >= 4);
  FUZZ_EXPECT(without_cr(lines[2]) == kTrustedComment);
  bool known = false;
  for (const Signed& good : kSignatures) {
    known = known ||
            (without_blanks(lines[1]) == good.signature && without_blanks(lines[3]) == good.global);
  }
  FUZZ_EXPECT(known);
  return 0;
}
