/*
 * Compares the records held by AssetStore with the files on disk that they should come from. A map
 * from record path to source file is built first, then each record is decoded and matched byte for
 * byte. The script hashes are worked out again from the decoded scripts with libsodium. A store
 * made from hand-written records shows that damaged data reads as absent.
 */
#include "context/asset_store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace quenfold::context {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a script hash as a Content-Security-Policy source, with its single quotes. The digest is
// taken over the raw file bytes, so a changed line end gives another hash.
std::string sha256_entry(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Every file of the interface build, plus the images, by record path.
std::map<std::string, fs::path> expected_records() {
  std::map<std::string, fs::path> out;
  const fs::path build = QUENFOLD_INTERFACE_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    if (entry.is_regular_file()) {
      out["/" + fs::relative(entry.path(), build).generic_string()] = entry.path();
    }
  }
  // These images come from the source tree, not from the interface build. The icon stands under
  // two paths, which the shared-stream check below relies on.
  const fs::path source = QUENFOLD_SOURCE_DIR;
  out["/favicon.png"] = source / "icons/icon.png";
  out["/icons/icon.png"] = source / "icons/icon.png";
  out["/icons/icon.ico"] = source / "icons/icon.ico";
  out["/tray/color.png"] = source / "tray/color.png";
  out["/tray/template.png"] = source / "tray/template.png";
  return out;
}

TEST(AssetStore, EveryRecordDecodesToTheBuiltFile) {
  AssetStore store;
  auto expected = expected_records();
  auto records = store.iter();
  // The equal count catches a file that has no record; the lookup in the loop catches a record
  // that has no file.
  ASSERT_EQ(records.size(), expected.size());
  size_t fonts = 0;
  for (const auto& [path, stored] : records) {
    SCOPED_TRACE(std::string(path));
    auto it = expected.find(std::string(path));
    ASSERT_NE(it, expected.end());
    auto decoded = store.get(path);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, read_file(it->second));
    if (path.ends_with(".woff2")) ++fonts;
  }
  EXPECT_EQ(fonts, 3u);
  EXPECT_EQ(store.get("/favicon.png"), store.get("/icons/icon.png"));
  // The two share one stored stream.
  auto stored_of = [&](std::string_view p) {
    for (const auto& [path, stored] : records)
      if (path == p) return stored.data();
    return static_cast<const unsigned char*>(nullptr);
  };
  EXPECT_EQ(stored_of("/favicon.png"), stored_of("/icons/icon.png"));
}

TEST(AssetStore, OneScriptHashPerScript) {
  // sodium_init gives 1 when the library is already set up, so only a negative answer is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  AssetStore store;
  // A multiset, because two scripts with the same bytes must give two entries; the order of the
  // hashes does not matter.
  std::multiset<std::string> expected;
  for (const auto& [path, stored] : store.iter()) {
    if (path.ends_with(".js")) expected.insert(sha256_entry(*store.get(path)));
  }
  ASSERT_FALSE(expected.empty());
  auto hashes = store.csp_hashes("/index.html");
  std::multiset<std::string> actual(hashes.begin(), hashes.end());
  EXPECT_EQ(actual, expected);
  // The opening 'sha256- takes 8 characters, the base64 of 32 bytes takes 44 and the closing quote
  // 1, which makes 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u);
  EXPECT_EQ(store.csp_hashes("/app.html").size(), hashes.size());
}

TEST(AssetStore, DamagedOrMissingRecordsAreAbsent) {
  static const unsigned char cut[] = {0x1b, 0x03};  // a stream that ends too soon
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
  static const AssetRecord records[] = {{"/cut.js", cut, sizeof cut},
                                        {"/junk.js", junk, sizeof junk}};
  // This store reads the records given here in place of the built-in ones.
  AssetStore store(records, {});
  EXPECT_FALSE(store.get("/cut.js"));
  EXPECT_FALSE(store.get("/junk.js"));
  EXPECT_FALSE(store.get("/missing.js"));
  // Paths are matched by exact case.
  EXPECT_FALSE(AssetStore().get("/INDEX.html"));
}

}  // namespace
}  // namespace quenfold::context
