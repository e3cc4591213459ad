#pragma once

#include <compare>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The self-update: the manifest, the signed package, and the atomic
// replacement of the program's executable.
namespace quenfold::shell {

struct UpdaterConfig {
  std::string endpoint;          // the manifest's address
  std::string pubkey;            // minisign public key (base64)
  std::string extra_ca_file;     // trusted besides the system store; may be empty
  std::filesystem::path target;  // the executable an update replaces
  std::string current_version;
  std::string platform;  // the manifest's platform key, e.g. "linux-x86_64"

  // The built-in settings, the running executable and this build's version.
  static UpdaterConfig from_settings();
};

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;  // the text of the .minisig file
  nlohmann::json raw;

  // What the page sees: version, currentVersion, date, body, rawJson.
  nlohmann::json to_json() const;
};

// Semantic versions ("1.2.3", "v1.2.3-beta.1+build"); nothing when one does
// not parse.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest's text: an offer when its version is newer than the
// current one, nothing when it is not.
std::expected<std::optional<UpdateOffer>, std::string> read_manifest(const UpdaterConfig& config,
                                                                     std::string_view text);

// Fetches and reads the manifest.
std::expected<std::optional<UpdateOffer>, std::string> check_for_update(
    const UpdaterConfig& config);

// A release signs what it is: its trusted comment holds the fields
// "version:<version>" and "platform:<platform>" (with others, such as
// "file:<name>", separated by spaces or tabs). Nothing when the comment names
// exactly the offered version, newer than the running one, for this
// platform; otherwise why not, and the package must not be installed.
std::expected<void, std::string> check_signed_release(std::string_view trusted_comment,
                                                      const UpdaterConfig& config,
                                                      std::string_view offered_version);

// Downloads the package, sending {"event": "Started"|"Progress"|"Finished", ...}
// to `on_event`, and verifies its signature and that it is signed as the
// offered release. Answers the verified bytes.
std::expected<std::string, std::string> download_update(
    const UpdaterConfig& config, const UpdateOffer& offer,
    const std::function<void(nlohmann::json)>& on_event);

// Nothing when `bytes` is an ELF program of the running program's own format
// (class, byte order, machine), else why not.
std::expected<void, std::string> check_runnable(std::string_view bytes);

// Writes verified bytes beside the target and renames them over it, once
// they are a program this computer runs; the old one stays otherwise.
std::expected<void, std::string> install_update(const std::filesystem::path& target,
                                                std::string_view bytes);

}  // namespace quenfold::shell
