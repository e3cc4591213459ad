/*
 * Seals short texts into base64 values and opens them again, under one key that is found or made
 * on first need. Both directions take the object's mutex and then ask key(), which looks in
 * memory, then the Secret Service, then the key file, and makes a fresh key only when none of
 * these holds one and no note says the service has it. The helpers above the class methods each
 * handle one of those stores and report failure as text. The key found first is cached for the
 * life of the object, so the stores are not asked again.
 */
#include "src/platform/token_protector.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <glib.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <variant>

#include "src/common/base64.h"
#include "src/platform/folders.h"
#include "src/platform/io.h"
#include "src/platform/os_error.h"

namespace quenfold::platform {

namespace {

namespace fs = std::filesystem;

// Six bytes encode to exactly eight base64 characters, so the prefix never mixes with bits of the
// nonce that follows. A length that is not a multiple of three would make its last character vary.
constexpr std::string_view kMarker = "QFSEAL";  // base64: kProtectedPrefix
constexpr const char* kKeyFile = "secret.key";
// Present when the key was made in the Secret Service: without it answering,
// a new key must not replace the one the stored tokens need.
constexpr const char* kInServiceNote = "secret.key.in-secret-service";

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "desktop.quenfold.TokenKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}
constexpr const char* kPurpose = "token-protection";

// Kept apart from Unavailable because only a service that answered and has no key may be given a
// new one.
struct NotFound {};
struct Unavailable {
  std::string why;
};
using Lookup = std::variant<std::string, NotFound, Unavailable>;

// A stored value that does not decode to exactly one key counts as Unavailable, not NotFound, so
// key() does not store a new one over it.
Lookup look_up_in_service() {
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) {
    Unavailable out{error->message};
    g_error_free(error);
    return out;
  }
  if (!found) return NotFound{};
  auto key = common::decode_base64(found);
  secret_password_free(found);
  if (!key || key->size() != crypto_secretbox_KEYBYTES)
    return Unavailable{"the Secret Service holds a malformed token key"};
  return *key;
}

// The key goes in as base64 because the service call takes a C string, which a zero byte in the
// raw key would cut short.
bool store_in_service(const std::string& key) {
  GError* error = nullptr;
  const std::string text = common::encode_base64(key);
  gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                           "Quenfold Studio token key", text.c_str(), nullptr,
                                           &error, "purpose", kPurpose, nullptr);
  if (error) g_error_free(error);
  return ok;
}

std::string os_text(const std::string& what, const fs::path& path) {
  return fmt::format("could not {} {}: {}", what, path.string(), std::strerror(errno));
}

// Only a missing file gives an empty optional. Any other trouble, a symbolic link at the path
// included, is an error, so key() stops instead of making a second key.
std::expected<std::optional<std::string>, std::string> read_key_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_text("open", path));
  }
  // One byte more than a key, so an overlong file shows: with 32-byte keys, a file of 40 bytes
  // reads as 33 and is refused.
  std::string key(crypto_secretbox_KEYBYTES + 1, '\0');
  ssize_t n = retry_eintr([&] { return ::read(fd, key.data(), key.size()); });
  ::close(fd);
  if (n != static_cast<ssize_t>(crypto_secretbox_KEYBYTES))
    return std::unexpected(fmt::format("the token key file {} is damaged", path.string()));
  key.resize(crypto_secretbox_KEYBYTES);
  return key;
}

// Written under a temporary name, then linked into place: of two processes
// making a key at once, one wins and the other reads the winner's.
std::expected<std::string, std::string> write_key_file(const fs::path& folder,
                                                       const std::string& key) {
  if (auto made = make_private_folder(folder); !made) {
    return std::unexpected(
        fmt::format("could not prepare {}: {}", folder.string(), made.error().text()));
  }
  const fs::path path = folder / kKeyFile;
  std::string temp = (folder / ".secret.key.XXXXXX").string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_text("create", path));
  // The content is complete and synced before the link gives it its final name, so another process
  // never reads half a key.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, key) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(os_text("write", path));
  }
  // Unlike a rename, link() fails with EEXIST when the name is taken, so an existing key is never
  // replaced.
  int linked = ::link(temp.c_str(), path.c_str());
  // Saved at once, since the unlink below may overwrite errno.
  int saved = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (saved != EEXIST) {
      errno = saved;
      return std::unexpected(os_text("write", path));
    }
    std::optional<std::string> theirs = QUENFOLD_TRY(read_key_file(path));
    if (!theirs) return std::unexpected(fmt::format("{} vanished", path.string()));
    return *theirs;
  }
  return key;
}

}  // namespace

KeyStoreOptions KeyStoreOptions::for_user() { return {state_folder(), true}; }

// The caller must hold mutex_, as key_ is read and set here without locking. A failure leaves key_
// empty, so the next call tries all stores again.
std::expected<std::string, std::string> TokenProtector::key() {
  if (key_) return *key_;
  // A repeated sodium_init() returns 1, which is success too; only a negative value is a failure.
  if (sodium_init() < 0) return std::unexpected("libsodium could not start");
  Lookup service =
      options_.use_secret_service ? look_up_in_service() : Lookup(Unavailable{"not used"});
  if (auto* found = std::get_if<std::string>(&service)) return *(key_ = *found);

  // Read even when the service answers without a key: tokens sealed earlier under the file's key
  // must still open.
  std::optional<std::string> from_file = QUENFOLD_TRY(read_key_file(options_.folder / kKeyFile));
  if (from_file) return *(key_ = std::move(from_file));

  const bool service_answers = std::holds_alternative<NotFound>(service);
  std::error_code ignored;
  // A service switched off by the options counts as not answering here too. The get is valid
  // because a found key has already returned and NotFound fails the first test.
  if (!service_answers && fs::exists(options_.folder / kInServiceNote, ignored))
    return std::unexpected(
        fmt::format("the token key is kept in the Secret Service, which does not answer: {}",
                    std::get<Unavailable>(service).why));

  std::string fresh(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(fresh.data(), fresh.size());
  // If the service answers but refuses to store, the key goes to the file instead.
  if (service_answers && store_in_service(fresh)) {
    if (make_private_folder(options_.folder)) {
      // Opening the stream creates the empty file, which is enough as only its existence is
      // tested.
      std::ofstream note(options_.folder / kInServiceNote);
    }
    return *(key_ = fresh);
  }
  // May be another process's key rather than `fresh`, so the returned one is cached.
  std::string written = QUENFOLD_TRY(write_key_file(options_.folder, fresh));
  return *(key_ = std::move(written));
}

// The layout is marker, nonce, authentication code, ciphertext. With 6, 24 and 16 bytes before it,
// a 5-byte text gives 51 bytes, or 68 base64 characters. The nonce is drawn anew on each call, as
// one must not repeat under the same key, so equal texts give different values.
std::expected<std::string, std::string> TokenProtector::protect(std::string_view text) {
  std::lock_guard lock(mutex_);
  std::string k = QUENFOLD_TRY(key());
  std::string blob(
      kMarker.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(out, kMarker.data(), kMarker.size());
  unsigned char* nonce = out + kMarker.size();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size(), nonce,
                        reinterpret_cast<const unsigned char*>(k.data()));
  return common::encode_base64(blob);
}

std::expected<std::string, std::string> TokenProtector::unprotect(std::string_view data) {
  auto blob = common::decode_base64(data);
  const size_t header = kMarker.size() + crypto_secretbox_NONCEBYTES;
  // The size test also keeps the subtraction for `text` from wrapping below zero. An empty text
  // has exactly the minimum size and passes. Malformed input ends here, before a key is looked up
  // or made.
  if (!blob || blob->size() < header + crypto_secretbox_MACBYTES || !blob->starts_with(kMarker))
    return std::unexpected("the value is not a protected token");
  std::lock_guard lock(mutex_);
  std::string k = QUENFOLD_TRY(key());
  const auto* in = reinterpret_cast<const unsigned char*>(blob->data());
  std::string text(blob->size() - header - crypto_secretbox_MACBYTES, '\0');
  // The authentication code is checked before anything is decrypted, so `text` is returned only if
  // the nonce, ciphertext and key all match.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()), in + header,
                                 blob->size() - header, in + kMarker.size(),
                                 reinterpret_cast<const unsigned char*>(k.data())) != 0)
    return std::unexpected(
        "the protected token does not open: it was changed or protected by another user");
  return text;
}

// Shared by the whole process, so the key is looked up once; C++ makes the first construction of a
// local static thread-safe.
TokenProtector& user_token_protector() {
  static TokenProtector protector(KeyStoreOptions::for_user());
  return protector;
}

}  // namespace quenfold::platform
