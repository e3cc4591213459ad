/*
 * Decides whether a block of bytes carries a valid minisign signature, using libsodium. The public
 * key is read first, then the signature text is split into lines and decoded. Two checks follow:
 * one signature over the data or its hash, and a second over that signature plus the trusted
 * comment. The comment is handed back only when both pass; a failure on the way returns an error
 * text instead.
 */
#include "src/shell/minisign.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <vector>

#include "src/common/base64.h"
#include "src/platform/os_error.h"

namespace quenfold::shell {

namespace {

constexpr size_t kKeyIdBytes = 8;

// Key and signature lines may carry blanks around their base64 text.
std::optional<std::string> decode_base64(std::string_view text) {
  return common::decode_base64(text, " \t\r\n");
}

// The views point into `text`, so it must outlive them. A newline at the end opens no further
// line: "a\r\nb\n" gives "a" and "b". A blank line in the middle stays as an empty entry, so the
// callers' line indexes hold.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;
  std::string key;
};

std::expected<PublicKey, std::string> read_public_key(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::unexpected("the update public key is not base64");
  // The setting may hold the whole key file, base64 encoded.
  if (bytes->starts_with("untrusted comment:")) {
    auto lines = lines_of(*bytes);
    if (lines.size() < 2) return std::unexpected("the update public key file has no key line");
    // `lines` views the string held in `bytes`. The new text is decoded before it replaces the old
    // one; after this assignment the views must not be read.
    bytes = decode_base64(lines[1]);
    if (!bytes) return std::unexpected("the update public key is not base64");
  }
  // 2 + 8 + 32 = 42 bytes: algorithm, key id, key. The size is tested first, so both cuts below
  // fit and verify() gets a key of full length.
  if (bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || !bytes->starts_with("Ed"))
    return std::unexpected("the update public key is not a minisign Ed25519 key");
  return PublicKey{bytes->substr(2, kKeyIdBytes), bytes->substr(2 + kKeyIdBytes)};
}

// libsodium reads crypto_sign_BYTES and crypto_sign_PUBLICKEYBYTES from bare pointers, so callers
// must have checked both sizes; only the message's length is passed on.
bool verify(std::string_view signature, std::string_view message, const std::string& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace

std::expected<std::string, std::string> verify_minisign(std::string_view data,
                                                        std::string_view public_key,
                                                        std::string_view signature) {
  // A return of 1 means the library was already set up, so only a negative value is a failure.
  if (sodium_init() < 0) return std::unexpected("libsodium could not start");
  PublicKey key = QUENFOLD_TRY(read_public_key(public_key));

  auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return std::unexpected("the update signature is not a minisign signature");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return std::unexpected("the update signature is not a minisign signature");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return std::unexpected("the update signature uses an unknown algorithm");
  if (sig->substr(2, kKeyIdBytes) != key.key_id)
    return std::unexpected("the update is signed with another key");
  const std::string_view sig_bytes = std::string_view(*sig).substr(2 + kKeyIdBytes);

  if (algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    if (!verify(sig_bytes,
                std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key.key))
      return std::unexpected("the update's signature does not match its bytes");
  } else if (!verify(sig_bytes, data, key.key)) {
    return std::unexpected("the update's signature does not match its bytes");
  }

  // The trusted comment is signed together with the signature itself.
  const std::string_view trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  // The signed message is the 64 signature bytes, then the comment without its prefix: 66 bytes
  // for "v2". A comment taken from another signature therefore fails here.
  std::string signed_comment(sig_bytes);
  signed_comment += trusted;
  if (!verify(*global, signed_comment, key.key))
    return std::unexpected("the update signature's trusted comment is not signed by the key");
  return std::string(trusted);
}

}  // namespace quenfold::shell
