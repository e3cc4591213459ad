/*
 * Checks that tokens are encrypted under a key kept on this machine and open again only unchanged
 * and with that key. Each test builds a TokenProtector on a key folder inside its own temporary
 * folder; protectors given the same folder share the key, even across processes. The tests go
 * through the round trip, altered blobs, the permissions and place of the key file, a second
 * process, and a key that cannot be reached.
 */
#include "src/platform/token_protector.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "src/platform/process.h"
#include "src/shell/folders.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/test_limits.h"

namespace quenfold::platform {
namespace {

using quenfold::testing::test_limit;

namespace fs = std::filesystem;

// No Secret Service runs on the test session bus, so keys go to the file.
class TokenProtectorTest : public ::testing::Test {
 protected:
  // Neither folder level exists at first, so the protector has to create them. Each call names the
  // same folder, which lets a test build several protectors on one key.
  KeyStoreOptions options() const { return {dir / "state" / "desktop.quenfold", true}; }
  testing::TempDir dir;
};

TEST_F(TokenProtectorTest, ProtectThenUnprotectGivesTheTextBack) {
  TokenProtector protector(options());
  for (std::string text : {std::string("shcat_0123456789abcdef"), std::string(),
                           std::string("ünïcödé \n\t token"), std::string(5000, 'x')}) {
    auto data = protector.protect(text);
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_TRUE(data->starts_with(kProtectedPrefix));
    // The blob must not contain the text. An empty text would be found in any string, so a control
    // character, which base64 does not use, takes its place.
    EXPECT_EQ(data->find(text.empty() ? "\x01" : text), std::string::npos);
    auto back = protector.unprotect(*data);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, text);
  }
  // Each protection draws a new nonce.
  EXPECT_NE(*protector.protect("same"), *protector.protect("same"));
}

TEST_F(TokenProtectorTest, AChangedByteOrAPlainValueFails) {
  TokenProtector protector(options());
  const std::string data = *protector.protect("a secret token");
  gsize size = 0;
  guchar* raw = g_base64_decode(data.c_str(), &size);
  // One byte near the start, one in the middle and the last one.
  for (gsize at : {gsize{10}, size / 2, size - 1}) {
    raw[at] ^= 1;
    gchar* changed = g_base64_encode(raw, size);
    auto opened = protector.unprotect(changed);
    EXPECT_FALSE(opened.has_value()) << at;
    g_free(changed);
    // Flipping the same bit again restores the blob, so each round tests a single changed byte.
    raw[at] ^= 1;
  }
  g_free(raw);
  auto plain = protector.unprotect("shcat_plain_token");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), "the value is not a protected token");
  // A byte from 0x80 up where the blob has "/" is not the same blob: libsodium
  // alone would read it as "/" and open it.
  std::string slashed = data;
  while (slashed.find('/') == std::string::npos) slashed = *protector.protect("a secret token");
  // The loop above has protected the text anew until the blob contains a "/", so find() gives a
  // valid position.
  slashed[slashed.find('/')] = '\xd8';
  auto high = protector.unprotect(slashed);
  ASSERT_FALSE(high.has_value());
  EXPECT_EQ(high.error(), "the value is not a protected token");
}

TEST_F(TokenProtectorTest, TheKeyFileIsPrivateAndOutsideTheGrantedFolders) {
  TokenProtector protector(options());
  // Comes before the stat() calls, so that the key and its folder have been made.
  ASSERT_TRUE(protector.protect("x").has_value());
  struct stat st;
  ASSERT_EQ(::stat((options().folder / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(options().folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The user's own place: the state folder, which no grant names.
  const fs::path folder = KeyStoreOptions::for_user().folder;
  EXPECT_EQ(folder, fs::path(testing::kTempHome) / ".local/state/desktop.quenfold");
  const shell::Folders& granted = shell::folders();
  for (const std::string& root :
       {granted.app_data, granted.app_config, granted.app_cache, granted.app_log, granted.resource,
        granted.home + "/Quenfold Studio"}) {
    // The added "/" keeps a sibling with a longer name from counting as inside: "/x/app.data" is
    // not in "/x/app". The root itself is compared separately.
    EXPECT_FALSE(folder.string().starts_with(root + "/") || folder.string() == root) << root;
  }
}

// Run by the next test in a second process: opens what the first protected.
TEST_F(TokenProtectorTest, SecondProcessHelper) {
  const char* data = getenv("QUENFOLD_PROTECTED");
  const char* folder = getenv("QUENFOLD_KEY_FOLDER");
  // In an ordinary run the variables are not set, so this test skips itself.
  if (!data || !folder) GTEST_SKIP() << "only run by SecondProcessOfTheUserUnprotects";
  TokenProtector protector({folder, true});
  auto text = protector.unprotect(data);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "shared token");
}

TEST_F(TokenProtectorTest, ASecondProcessOfTheUserUnprotects) {
  TokenProtector protector(options());
  auto data = protector.protect("shared token");
  ASSERT_TRUE(data.has_value());
  SpawnOptions spawn;
  // The test binary starts itself again, by the path the link resolves to in this process.
  spawn.program = fs::read_symlink("/proc/self/exe");
  spawn.args = {"--gtest_filter=TokenProtectorTest.SecondProcessHelper"};
  spawn.env = environment_with(
      {{"QUENFOLD_PROTECTED", *data}, {"QUENFOLD_KEY_FOLDER", options().folder.string()}});
  auto out = run(spawn, test_limit(std::chrono::seconds(60)));
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->status && out->status->success()) << out->out;
  // A successful exit is not enough: googletest also exits with 0 when the helper was skipped or
  // the filter matched nothing, and then reports 0 tests passed.
  EXPECT_NE(out->out.find("[  PASSED  ] 1 test"), std::string::npos) << out->out;
}

TEST_F(TokenProtectorTest, AKeyKeptInASilentSecretServiceIsNeverReplaced) {
  // The key was made in the Secret Service, which does not answer now.
  fs::create_directories(options().folder);
  // The temporary stream creates the empty marker file and closes it at once.
  std::ofstream(options().folder / "secret.key.in-secret-service");
  TokenProtector protector(options());
  // A well-formed blob made with the key of another folder, so that unprotect() gets as far as
  // looking for its own key instead of refusing the format.
  auto opened = protector.unprotect(*TokenProtector({dir / "elsewhere", false}).protect("t"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with(
      "the token key is kept in the Secret Service, which does not answer"))
      << opened.error();
  // Protecting must fail as well: a fresh key made here could not open anything protected with the
  // one in the Secret Service.
  EXPECT_FALSE(protector.protect("new").has_value());
  EXPECT_FALSE(fs::exists(options().folder / "secret.key"));
}

}  // namespace
}  // namespace quenfold::platform
