/*
 * Takes a self-update from the manifest to the replaced executable. check_for_update fetches the
 * manifest, and read_manifest makes an offer of it only when its version ranks above the running
 * one. download_update collects the package, verifies its signature and then holds the signed
 * trusted comment against the offer; install_update checks the ELF header and renames the new file
 * over the target. The steps share no state: configuration, offer and bytes pass between them as
 * arguments. install_update checks no signature itself, so it must be given only bytes that
 * download_update returned.
 */
#include "src/shell/updater.h"

#include <elf.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "context/app_config.h"
#include "context/settings.h"
#include "src/common/base64.h"
#include "src/common/json_decode.h"
#include "src/platform/io.h"
#include "src/platform/os_error.h"
#include "src/platform/self_exec.h"
#include "src/shell/https_get.h"
#include "src/shell/minisign.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;

constexpr uint64_t kManifestLimit = 1 << 20;
// The manifest, its platforms and a platform's package: three levels, with
// room to spare; a deeper one is unreadable, so the offer the page gets is a
// small document.
constexpr size_t kManifestDepth = 8;

// Builds the key looked up under the manifest's "platforms". Both spellings of a machine name end
// in one key, so "arm64" and "aarch64" give "linux-aarch64"; when uname fails, x86_64 is assumed.
std::string machine_platform() {
  struct utsname u;
  std::string arch = ::uname(&u) == 0 ? u.machine : "x86_64";
  if (arch == "amd64") arch = "x86_64";
  if (arch == "arm64") arch = "aarch64";
  return "linux-" + arch;
}

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

// Accepts a plain decimal number that fills the whole text. "0" passes, while "", "01", "1a" and a
// value beyond 64 bits give nothing.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and the callers can refuse them. The parts
// are views into `s` and must not outlive its text. On the last part `at` is npos, and substr cuts
// the oversized length to what is left.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The order of the cuts matters: build metadata may contain '-', and a pre-release may contain
// '.', so each goes before the next split. "v1.2.3-beta.1+build" becomes "1.2.3-beta.1", then the
// pre-release parts "beta" and "1", then the core 1, 2, 3.
std::optional<Version> parse_version(std::string_view s) {
  if (s.starts_with('v')) s.remove_prefix(1);
  s = s.substr(0, s.find('+'));  // build metadata does not order
  Version v;
  size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split(s.substr(dash + 1), '.')) {
      if (part.empty()) return std::nullopt;
      v.pre.emplace_back(part);
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

// Works on the parts that parse_version stored in `pre`, where an empty list means a release. The
// sizes are compared in reverse for that case: a release against "beta.1" gives 2 <=> 0, which is
// greater.
std::strong_ordering compare_pre(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  // A release ranks above its pre-releases.
  if (a.empty() || b.empty()) return b.size() <=> a.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Two numeric parts compare by value, so "beta.2" ranks below "beta.10", which a text
    // comparison would turn round. A numeric part ranks below a textual one.
    auto na = number(a[i]), nb = number(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (na && nb)
      order = *na <=> *nb;
    else if (na || nb)
      order = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      order = a[i] <=> b[i];
    if (order != 0) return order;
  }
  // Every shared part was equal, so the longer list ranks higher: "beta" comes before "beta.1".
  return a.size() <=> b.size();
}

// A missing key and a value of another type both give an empty string, so a malformed manifest
// cannot make get() throw here; callers test for empty where the field is required.
std::string text_field(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The value of the one field "<key>:<value>" of a trusted comment; nothing
// when the comment has none or more than one.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view key) {
  std::optional<std::string_view> found;
  size_t start = 0;
  // Once the last field is read, `start` becomes size + 1 and ends the loop. Neighbouring
  // separators produce empty fields, which the length test below skips.
  while (start <= comment.size()) {
    size_t end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(start, end - start);
    if (field.size() > key.size() && field.starts_with(key) && field[key.size()] == ':') {
      if (found) return std::nullopt;
      found = field.substr(key.size() + 1);
    }
    start = end + 1;
  }
  return found;
}

std::string errno_text() { return std::strerror(errno); }

// The identifying part of an ELF header: class, byte order, type, machine.
struct ElfKind {
  unsigned char elf_class = 0, data = 0;
  uint16_t type = 0, machine = 0;
  uint64_t entry = 0;
};

std::optional<ElfKind> elf_kind(std::string_view bytes) {
  // The 32-bit header is the smaller one, so this length already covers the class and byte-order
  // bytes read next. A 64-bit file must pass a second length check before its larger header is
  // copied.
  if (bytes.size() < sizeof(Elf32_Ehdr) || bytes.substr(0, SELFMAG) != std::string_view(ELFMAG))
    return std::nullopt;
  ElfKind kind;
  kind.elf_class = static_cast<unsigned char>(bytes[EI_CLASS]);
  kind.data = static_cast<unsigned char>(bytes[EI_DATA]);
  if (kind.elf_class == ELFCLASS64) {
    if (bytes.size() < sizeof(Elf64_Ehdr)) return std::nullopt;
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    kind.type = header.e_type;
    kind.machine = header.e_machine;
    kind.entry = header.e_entry;
  } else {
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    kind.type = header.e_type;
    kind.machine = header.e_machine;
    kind.entry = header.e_entry;
  }
  return kind;
}

// The running program's own format is the one this machine runs.
std::optional<ElfKind> own_elf_kind() {
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char header[sizeof(Elf64_Ehdr)];
  ssize_t n = platform::retry_eintr([&] { return ::pread(fd, header, sizeof header, 0); });
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return elf_kind(std::string_view(header, static_cast<size_t>(n)));
}

}  // namespace

std::expected<void, std::string> check_runnable(std::string_view bytes) {
  const auto own = own_elf_kind();
  if (!own) return std::unexpected("the running program's own format could not be read");
  const auto kind = elf_kind(bytes);
  if (!kind) return std::unexpected("the update is not a program for this computer");
  // Position-independent executables carry ET_DYN, just as shared libraries do, so the type alone
  // does not settle it. A zero entry point means there is nowhere to start.
  if ((kind->type != ET_EXEC && kind->type != ET_DYN) || kind->entry == 0)
    return std::unexpected("the update is not a program that can be started");
  if (kind->elf_class != own->elf_class || kind->data != own->data || kind->machine != own->machine)
    return std::unexpected("the update is a program for another kind of computer");
  return {};
}

UpdaterConfig UpdaterConfig::from_settings() {
  UpdaterConfig config;
  config.endpoint = context::setting_text("/updater/endpoints/0");
  config.pubkey = context::setting_text("/updater/pubkey");
  config.extra_ca_file = context::setting_text("/tls/extraCaFile");
  config.target = platform::running_executable();
  config.current_version = std::string(context::kVersion);
  config.platform = machine_platform();
  return config;
}

// An empty date becomes null. The address and signature get no keys of their own, but they are
// still inside rawJson, which is the whole manifest.
json UpdateOffer::to_json() const {
  return {{"version", version},
          {"currentVersion", current_version},
          {"date", date.empty() ? json(nullptr) : json(date)},
          {"body", body},
          {"rawJson", raw}};
}

// The first differing number decides, so 1.10.0 ranks above 1.9.9; pre-release parts count only
// when all three are equal.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (auto c = va->major <=> vb->major; c != 0) return c;
  if (auto c = va->minor <=> vb->minor; c != 0) return c;
  if (auto c = va->patch <=> vb->patch; c != 0) return c;
  return compare_pre(va->pre, vb->pre);
}

std::expected<std::optional<UpdateOffer>, std::string> read_manifest(const UpdaterConfig& config,
                                                                     std::string_view text) {
  auto parsed = common::parse_untrusted(text, kManifestDepth);
  if (!parsed && parsed.error() == common::kNestedTooDeep)
    return std::unexpected(
        fmt::format("the update manifest nests deeper than {} levels", kManifestDepth));
  if (!parsed || !parsed->is_object())
    return std::unexpected("the update manifest is not a JSON object");
  json& manifest = *parsed;
  const std::string version = text_field(manifest, "version");
  auto order = compare_versions(version, config.current_version);
  if (!order)
    return std::unexpected(
        fmt::format("the update manifest's version \"{}\" is not a semantic version", version));
  // This comes before the package lookup, so a manifest that offers nothing newer is no error even
  // when it lacks this platform.
  if (*order != std::strong_ordering::greater) return std::nullopt;
  const json platforms = manifest.value("platforms", json::object());
  if (!platforms.is_object() || !platforms.contains(config.platform) ||
      !platforms[config.platform].is_object())
    return std::unexpected(
        fmt::format("the update manifest has no package for {}", config.platform));
  const json& entry = platforms[config.platform];
  UpdateOffer offer;
  // The prefix is dropped here because check_signed_release drops it from the signed version too
  // and then compares the two as text.
  offer.version = version.starts_with('v') ? version.substr(1) : version;
  offer.current_version = config.current_version;
  offer.date = text_field(manifest, "pub_date");
  offer.body = text_field(manifest, "notes");
  offer.url = text_field(entry, "url");
  const std::string signature = text_field(entry, "signature");
  if (offer.url.empty() || signature.empty())
    return std::unexpected("the update manifest's package has no address or no signature");
  // The signature field is the whole .minisig file, base64 encoded.
  auto decoded = common::decode_base64(signature, " \r\n");
  if (!decoded) return std::unexpected("the update manifest's signature is not base64");
  offer.signature = std::move(*decoded);
  // Moved last, since the fields above are read from `manifest`. `entry` refers into the separate
  // copy `platforms`.
  offer.raw = std::move(manifest);
  return offer;
}

std::expected<void, std::string> check_signed_release(std::string_view trusted_comment,
                                                      const UpdaterConfig& config,
                                                      std::string_view offered_version) {
  // Without this any file the key ever signed could be offered as any
  // version: an old release as a new one, again at every start.
  auto version = comment_field(trusted_comment, "version");
  if (version && version->starts_with('v')) version->remove_prefix(1);
  const auto newer = version ? compare_versions(*version, config.current_version) : std::nullopt;
  // Text equality is stricter than version order: a package signed as "1.4.0" does not pass for an
  // offer of "1.4.0+b2". An unparsable version leaves `newer` empty, which also differs from
  // greater.
  if (!version || *version != offered_version || newer != std::strong_ordering::greater)
    return std::unexpected(fmt::format("The update isn't signed for version {}.", offered_version));
  // A missing or repeated platform field yields an empty optional, which never equals the text and
  // so is refused.
  if (comment_field(trusted_comment, "platform") != config.platform)
    return std::unexpected(fmt::format("The update isn't signed for {}.", config.platform));
  return {};
}

namespace {

// An update comes over https only; libcurl's own refusal of another scheme
// would name its build options.
constexpr std::string_view kInsecureAddress = "The update's address isn't secure (https only).";

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::expected<std::optional<UpdateOffer>, std::string> check_for_update(
    const UpdaterConfig& config) {
  if (config.endpoint.empty()) return std::unexpected("no update address is set");
  if (!is_https(config.endpoint)) return std::unexpected(std::string(kInsecureAddress));
  std::string text =
      QUENFOLD_TRY(https_get_text(config.endpoint, config.extra_ca_file, kManifestLimit));
  // A server with nothing to offer answers 204 No Content.
  if (text.empty()) return std::nullopt;
  return read_manifest(config, text);
}

std::expected<std::string, std::string> download_update(const UpdaterConfig& config,
                                                        const UpdateOffer& offer,
                                                        const std::function<void(json)>& on_event) {
  if (!is_https(offer.url)) return std::unexpected(std::string(kInsecureAddress));
  std::string bytes;
  HttpsGet request;
  request.url = offer.url;
  request.extra_ca_file = config.extra_ca_file;
  request.on_start = [&](std::optional<uint64_t> length) {
    on_event({{"event", "Started"},
              {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
  };
  request.on_chunk = [&](std::string_view chunk) {
    bytes.append(chunk);
    on_event({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
  };
  QUENFOLD_TRY(https_get(request));
  // Finished tells the page that the bytes have arrived, not that they are accepted: both
  // signature checks follow and can still fail the call.
  on_event({{"event", "Finished"}});
  std::string trusted_comment =
      QUENFOLD_TRY(verify_minisign(bytes, config.pubkey, offer.signature));
  QUENFOLD_TRY(check_signed_release(trusted_comment, config, offer.version));
  return bytes;
}

std::expected<void, std::string> install_update(const std::filesystem::path& target,
                                                std::string_view bytes) {
  // The signature says who made the package; this says it can run here, so
  // a signed file of another kind never takes the program's place.
  if (auto runnable = check_runnable(bytes); !runnable)
    return std::unexpected(fmt::format("the update was not installed: {}", runnable.error()));
  const std::filesystem::path folder = target.parent_path();
  // The temporary file sits in the target's own folder because rename replaces a file atomically
  // only within one file system. mkostemp fills in the X's in place, so `temp` then holds the real
  // name.
  std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(
        fmt::format("could not install the update in {}: {}", folder.string(), errno_text()));
  // mkostemp creates the file without execute permission, hence the fchmod. The data is synced
  // before the rename, so that a crash does not leave the program's name on a half-written file.
  bool ok = ::fchmod(fd, 0755) == 0 && platform::write_all(fd, bytes) && ::fsync(fd) == 0;
  // Kept now because close and unlink may change errno before the message is built.
  int saved = errno;
  ::close(fd);
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("could not install the update as {}: {}", target.string(),
                                       std::strerror(saved)));
  }
  return {};
}

}  // namespace quenfold::shell
