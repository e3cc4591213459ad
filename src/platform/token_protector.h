#pragma once

// Protection of the tokens the interface keeps on disk, for the current user:
// libsodium secretbox under one key per user, kept in the Secret Service when
// one answers, else in a 0600 file in a 0700 folder of the user's state
// folder (outside every folder the page may reach).

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quenfold::platform {

// The base64 text every protected value starts with (its marker bytes).
inline constexpr std::string_view kProtectedPrefix = "UUZTRUFM";

struct KeyStoreOptions {
  // Holds "secret.key", or the note that the key lives in the Secret Service.
  std::filesystem::path folder;
  bool use_secret_service = true;

  // $XDG_STATE_HOME/desktop.quenfold, the Secret Service on.
  static KeyStoreOptions for_user();
};

class TokenProtector {
 public:
  explicit TokenProtector(KeyStoreOptions options) : options_(std::move(options)) {}

  // The protected bytes of `text`, as base64 text starting kProtectedPrefix.
  std::expected<std::string, std::string> protect(std::string_view text);
  // The text behind a value protect() made; a value changed since, or one
  // under another key, fails.
  std::expected<std::string, std::string> unprotect(std::string_view data);

 private:
  std::expected<std::string, std::string> key();

  KeyStoreOptions options_;
  std::mutex mutex_;
  std::optional<std::string> key_;
};

// The current user's protector, made on first use.
TokenProtector& user_token_protector();

}  // namespace quenfold::platform
