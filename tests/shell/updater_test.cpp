/*
 * Tests the updater from signature checks to the replaced program file. The first groups feed
 * strings straight to the minisign, signed-release, manifest and version functions and compare
 * their results or error texts. The flow tests start a Node process that serves a manifest and a
 * signed package over HTTPS and takes commands on its standard input. A test publishes a release
 * there, checks for it, downloads it and installs it into a temporary folder, either by calling
 * the functions or through the plug-in's bridge. On a refusal the old program must still be the
 * only file in its folder.
 */
#include "src/shell/updater.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "src/platform/process.h"
#include "src/shell/minisign.h"
#include "src/shell/plugins.h"
#include "support/recording_channel.h"
#include "support/temp_dir.h"
#include "support/test_limits.h"

namespace quenfold::shell {
namespace {

using quenfold::testing::test_limit;

namespace fs = std::filesystem;
using nlohmann::json;

// The updater key pair lies in the build folder, not in the sources, so the test build has to have
// made it first.
const fs::path kKeys = fs::path(QUENFOLD_BINARY_DIR) / "test-keys";
// A small program of this computer's own kind, standing in for a build.
const fs::path kProgram = "/usr/bin/true";

// Returns an empty string when the file cannot be opened, so a missing file shows up as a failed
// comparison.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs minisign and records a fatal failure if it cannot start, overruns its time or exits with an
// error. The assertion leaves only this helper; the calling test carries on.
void must_run(const std::vector<std::string>& args) {
  platform::SpawnOptions options;
  options.program = "/usr/bin/minisign";
  options.args = args;
  auto out = platform::run(options, test_limit(std::chrono::seconds(30)));
  ASSERT_TRUE(out && out->status && out->status->success()) << (out ? out->err : "spawn failed");
}

// The first line of a minisign public key file is a comment and the second is the key, so the
// first read is overwritten.
std::string key_line(const fs::path& pub) {
  std::ifstream in(pub);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  return line;
}

// Signs `file` with minisign; `legacy` makes a plain Ed25519 signature.
std::string sign(const fs::path& file, const fs::path& secret_key, bool legacy) {
  // The `-t` text becomes the trusted comment, which verification hands back: signing
  // `dir/package` gives `file:package`. The signature goes to a fixed name beside the file, so
  // signing again replaces it; callers work with the returned text.
  std::vector<std::string> args = {"-S",
                                   "-s",
                                   secret_key,
                                   "-m",
                                   file,
                                   "-x",
                                   file.string() + ".minisig",
                                   "-t",
                                   "file:" + file.filename().string()};
  if (legacy) args.push_back("-l");
  must_run(args);
  return read_all(file.string() + ".minisig");
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kKeys / "updater.key")) << "run make test-build first";
    package = testing::write_file(dir / "package", "#!/bin/sh\necho new\n");
    // `-W` creates the key without a password, so signing with it does not stop at a prompt.
    must_run({"-G", "-W", "-p", (dir / "other.pub").string(), "-s", (dir / "other.key").string()});
  }
  testing::TempDir dir;
  fs::path package;
};

TEST_F(MinisignTest, PlainAndPrehashedSignaturesOfDebiansMinisignVerify) {
  const std::string key = key_line(kKeys / "updater.pub");
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "plain" : "prehashed");
    const std::string signature = sign(package, kKeys / "updater.key", legacy);
    // Success returns the trusted comment and not just a yes, since the release check later reads
    // it.
    EXPECT_EQ(verify_minisign(read_all(package), key, signature), "file:package");
    // The whole key file, base64 encoded, is accepted as the key as well.
    const std::string file = read_all(kKeys / "updater.pub");
    // The encoded string belongs to the caller, hence the `g_free` below.
    gchar* whole = g_base64_encode(reinterpret_cast<const guchar*>(file.data()), file.size());
    EXPECT_TRUE(verify_minisign(read_all(package), whole, signature).has_value());
    g_free(whole);
  }
}

TEST_F(MinisignTest, ChangedBytesOtherKeysAndForgedCommentsAreRefused) {
  const std::string key = key_line(kKeys / "updater.pub");
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "plain" : "prehashed");
    const std::string bytes = read_all(package);
    const std::string good = sign(package, kKeys / "updater.key", legacy);
    std::string changed = bytes;
    // Flips the lowest bit of the `b` in `#!/bin/sh`, which makes it `c`: the length stays the
    // same and one byte differs.
    changed[3] ^= 1;
    EXPECT_FALSE(verify_minisign(changed, key, good).has_value());
    EXPECT_FALSE(verify_minisign(bytes + "x", key, good).has_value());

    // Overwrites the signature file on disk, but `good` is already in memory and remains usable
    // below.
    const std::string foreign = sign(package, dir / "other.key", legacy);
    auto refused = verify_minisign(bytes, key, foreign);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the update is signed with another key");
    // Another key that claims our key's id still fails the check itself.
    const std::string other_key = key_line(dir / "other.pub");
    EXPECT_FALSE(verify_minisign(bytes, other_key, good).has_value());

    std::string forged = good;
    // Alters only the trusted comment, leaving the package and its own signature as they were. It
    // must be refused because minisign signs that comment as well.
    forged.replace(forged.find("file:"), 5, "FILE:");
    EXPECT_FALSE(verify_minisign(bytes, key, forged).has_value());
    EXPECT_FALSE(verify_minisign(bytes, key, "not a signature").has_value());
    // Bytes from 0x80 up are not base64, wherever they stand.
    std::string high = good;
    // The first character after the first line break, so the base64 line is damaged and the
    // leading comment is not.
    high[high.find('\n') + 1] = '\xd8';
    EXPECT_EQ(verify_minisign(bytes, key, high),
              std::unexpected(std::string("the update signature is not a minisign signature")));
    std::string high_key = key;
    high_key[0] = '\xd8';
    EXPECT_EQ(verify_minisign(bytes, high_key, good),
              std::unexpected(std::string("the update public key is not base64")));
  }
}

// What the trusted comment must name for the package to be installed.
TEST(SignedReleaseTest, OnlyTheOfferedNewerVersionForThisPlatformPasses) {
  // The running version is 2.1.5, so a release must be newer than that as well as match its
  // signature.
  UpdaterConfig config;
  config.current_version = "2.1.5";
  config.platform = "linux-x86_64";
  const std::string refused_version = "The update isn't signed for version 2.2.0.";
  const std::string refused_platform = "The update isn't signed for linux-x86_64.";
  // The fields may stand in either order, be separated by a space or a tab, and carry a `v` before
  // the number. A field name must match whole, so `myversion:` does not count, and two `version:`
  // fields are refused even if one is right. The version is judged before the platform:
  // `version:2.2.0` alone gets as far as the platform's refusal.
  struct Case {
    const char* comment;
    const char* offered;
    std::string expected;  // empty: passes
  } cases[] = {
      {"version:2.2.0 platform:linux-x86_64 file:quenfold-studio", "2.2.0", ""},
      {"platform:linux-x86_64\tversion:v2.2.0", "2.2.0", ""},
      {"version:2.0.0 platform:linux-x86_64", "2.2.0", refused_version},
      {"version:2.0.0 platform:linux-x86_64", "2.0.0",
       "The update isn't signed for version 2.0.0."},  // older than the running one
      {"version:2.1.5 platform:linux-x86_64", "2.1.5",
       "The update isn't signed for version 2.1.5."},  // the running one
      {"timestamp:1700000000\tfile:quenfold-studio", "2.2.0", refused_version},
      {"", "2.2.0", refused_version},
      {"version: platform:linux-x86_64", "2.2.0", refused_version},
      {"version:2.2.0 version:2.0.0 platform:linux-x86_64", "2.2.0", refused_version},
      {"version:2.2.0.1 platform:linux-x86_64", "2.2.0", refused_version},
      {"myversion:2.2.0 platform:linux-x86_64", "2.2.0", refused_version},
      {"version:2.2.0", "2.2.0", refused_platform},
      {"version:2.2.0 platform:linux-aarch64", "2.2.0", refused_platform},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto checked = check_signed_release(c.comment, config, c.offered);
    if (c.expected.empty())
      EXPECT_TRUE(checked.has_value()) << checked.error();
    else
      EXPECT_EQ(checked, std::unexpected(c.expected));
  }
}

// A manifest is read within its bounds; what it cannot be is refused with the
// reason, which the start-up screen logs before it goes on.
TEST(ManifestTest, ADeepOrMalformedManifestIsRefusedWithItsReason) {
  UpdaterConfig config;
  config.current_version = "2.1.5";
  config.platform = "linux-x86_64";
  const std::string signature = "dW50cnVzdGVkIGNvbW1lbnQ6IHgK";  // "untrusted comment: x\n"
  // The base for two of the cases below: they append text to it, so the added part is what causes
  // the refusal.
  const std::string good = R"({"version":"2.2.0","platforms":{"linux-x86_64":)"
                           R"({"url":"https://u.example/p","signature":")" +
                           signature + R"("}}})";
  auto offer = read_manifest(config, good);
  // The result has two layers: an error when the manifest cannot be used, and an empty value when
  // it offers nothing newer. Both are checked before the offer is read.
  ASSERT_TRUE(offer.has_value()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->signature, "untrusted comment: x\n");
  // The "nine levels" case has three nested objects and six arrays, 3 + 6 = 9, one over the limit.
  // The deep case has 400,000 unclosed brackets and must still report its depth, not a syntax
  // error. The NUL case gives its length of 10 explicitly, because a plain C string would end at
  // the NUL.
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"400,000 levels", R"({"version":"9.9.9","platforms":)" + std::string(400000, '['),
       "the update manifest nests deeper than 8 levels"},
      {"nine levels", R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":[[[[[[1]]]]]]}}})",
       "the update manifest nests deeper than 8 levels"},
      {"junk after a NUL", good + std::string("\0 junk {[[", 10),
       "the update manifest is not a JSON object"},
      {"a second value", good + " {}", "the update manifest is not a JSON object"},
      {"a signature with a high byte",
       R"({"version":"2.2.0","platforms":{"linux-x86_64":{"url":"https://u.example/p",)"
       R"("signature":"ØWJJ"}}})",
       "the update manifest's signature is not base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_manifest(config, c.text), std::unexpected(c.reason));
  }
}

TEST(VersionTest, SemanticVersionsOrder) {
  // Number parts compare as numbers, so 2.10.0 is above 2.9.9, and `alpha.2` is below `alpha.10`.
  // A pre-release comes before its release, and text after `+` does not count.
  struct Case {
    const char* a;
    const char* b;
    int expected;  // -1, 0, 1
  } cases[] = {{"2.1.6", "2.1.5", 1},
               {"2.1.5", "2.1.5", 0},
               {"2.1.4", "2.1.5", -1},
               {"2.10.0", "2.9.9", 1},
               {"v3.0.0", "2.1.5", 1},
               {"2.1.5+build.7", "2.1.5", 0},
               {"2.1.6-beta.1", "2.1.5", 1},
               {"2.1.5-beta.1", "2.1.5", -1},
               {"1.0.0-alpha", "1.0.0-alpha.1", -1},
               {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
               {"1.0.0-beta", "1.0.0-alpha", 1}};
  for (const auto& c : cases) {
    auto order = compare_versions(c.a, c.b);
    ASSERT_TRUE(order.has_value()) << c.a;
    // Reduces the ordering to -1, 0 or 1 so that it can be compared with the table.
    EXPECT_EQ(*order < 0 ? -1 : *order > 0 ? 1 : 0, c.expected) << c.a << " vs " << c.b;
  }
  // Refused in turn: empty text, a missing part, a part that is not a number, a leading zero and
  // an empty pre-release.
  for (const char* bad : {"", "2.1", "2.1.x", "02.1.5", "2.1.5-"})
    EXPECT_FALSE(compare_versions(bad, "2.1.5").has_value()) << bad;
}

// The update manifest fake on a free port, driven over its stdin.
class UpdateFake {
 public:
  UpdateFake() {
    platform::SpawnOptions options;
    options.program = "/usr/bin/node";
    options.args = {std::string(QUENFOLD_SOURCE_DIR) + "/tests/shell/update_fake.mjs",
                    QUENFOLD_SOURCE_DIR, kKeys.string(), "2.1.6", kProgram.string()};
    // Commands go in through this pipe, and closing it is also how the destructor asks the process
    // to end.
    options.stdin_mode = platform::Stdio::kPipe;
    options.stderr_mode = platform::Stdio::kNull;
    auto child = platform::spawn(options);
    if (!child) throw std::runtime_error("node did not start");
    child_.emplace(std::move(*child));
    in_ = child_->take_stdin();
    // The reader thread appends each output line under the mutex and wakes a waiting `next_line`.
    // It starts in the constructor's body, when the members it uses already exist.
    reader_ = platform::read_lines(child_->take_stdout(), [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    });
    // The first line printed is the server's base address. Waiting for it also means that the
    // server has spoken before a test goes on.
    base = next_line();
  }
  ~UpdateFake() {
    // Closes the pipe and gives the process time to leave by itself, then kills it. An error from
    // the wait and a process still running both come out as an empty value, so both lead to the
    // kill. The reader is joined last, once the process is gone and its output has ended.
    in_ = platform::UniqueFd();
    if (child_->wait_for(test_limit(std::chrono::seconds(5))).value_or(std::nullopt) ==
        std::nullopt) {
      (void)child_->kill_tree();
      (void)child_->wait();
    }
    reader_.join();
  }
  // Writes one command and waits for its `ok`, so the change is in force when this returns.
  // Exactly one line is taken per command, which keeps answers paired with commands.
  void send(const std::string& command) {
    std::string line = command + "\n";
    (void)!::write(in_.get(), line.data(), line.size());
    if (next_line() != "ok") throw std::runtime_error("the fake did not answer");
  }
  // signed_as: the version the signature names, when not `version` ("-": none).
  void publish(const std::string& version, const std::string& bytes,
               const std::string& signed_as = "") {
    // Commands are single lines split by spaces, and package bytes may hold both, so they travel
    // as base64.
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    send("publish " + version + " " + b64 + (signed_as.empty() ? "" : " " + signed_as));
    g_free(b64);
  }
  std::string base;

 private:
  std::string next_line() {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a line that came in earlier is not missed.
    if (!changed_.wait_for(lock, test_limit(std::chrono::seconds(30)),
                           [&] { return taken_ < lines_.size(); }))
      throw std::runtime_error("the fake said nothing");
    return lines_[taken_++];
  }
  std::optional<platform::Child> child_;
  platform::UniqueFd in_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  // Counts the lines already handed out. Lines stay in `lines_`, and both are used under `mutex_`.
  size_t taken_ = 0;
};

// Joins a running fake with a temporary install folder and a configuration that points to both.
// Tests change `config` or publish releases before they check.
class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = UpdaterConfig::from_settings();
    ASSERT_FALSE(config.extra_ca_file.empty()) << "not a test build";
    config.endpoint = fake.base + "/updater.json";
    // The program gets a folder to itself, so that counting the folder's entries reveals any
    // leftover file.
    config.target = testing::write_file(dir / "bin" / "quenfold-studio", "old program", 0755);
  }

  // Keeps the events next to the result, so that a failed download can also be checked for what it
  // reported.
  struct Download {
    std::expected<std::string, std::string> bytes;
    std::vector<json> events;
  };
  Download download(const UpdateOffer& offer) {
    Download d;
    d.bytes = download_update(config, offer, [&](json e) { d.events.push_back(std::move(e)); });
    return d;
  }
  // Checks for an update that the test expects to exist. If there is none, the test is marked as
  // failed and an empty offer is returned, so the caller does not read a missing value.
  UpdateOffer offer() {
    auto found = check_for_update(config);
    EXPECT_TRUE(found.has_value()) << (found ? "" : found.error());
    EXPECT_TRUE(found && found->has_value());
    return found && *found ? **found : UpdateOffer{};
  }
  // The plug-in as the page calls it, with its events on `sink`.
  std::pair<bool, std::string> call(const std::string& command, json args) {
    // Made on the first call and kept for the rest of the test. `download_and_install` receives
    // only a channel, so it depends on what an earlier `check` left in the same plug-in.
    if (!bridge) {
      bridge.emplace(nullptr);
      install_updater_plugin(*bridge, config);
    }
    std::promise<std::pair<bool, std::string>> promise;
    Call c;
    c.name = "plugin:updater|" + command;
    c.args = std::move(args);
    c.window = "main";
    c.open_channel = [sink = sink](uint64_t id) { return Channel(id, sink); };
    // The promise is captured by reference, which holds because `get()` below blocks until it is
    // set. The main context is not turned meanwhile, so the answer has to come from another thread
    // or during `dispatch`.
    c.resolver = Resolver([&promise](bool ok, std::string text) { promise.set_value({ok, text}); });
    bridge->dispatch(std::move(c));
    return promise.get_future().get();
  }
  // Nothing but the old program in its folder.
  void expect_untouched() {
    EXPECT_EQ(read_all(config.target), "old program");
    // One entry means that no temporary or partial file was left beside the program.
    EXPECT_EQ(std::distance(fs::directory_iterator(config.target.parent_path()), {}), 1);
  }

  UpdateFake fake;
  testing::TempDir dir;
  UpdaterConfig config;
  std::optional<Bridge> bridge;
  std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
};

TEST_F(UpdateFlowTest, ANewerVersionIsOfferedAnEqualOrOlderOneIsNot) {
  // The fake starts with 2.1.6 on offer, so nothing has to be published first.
  UpdateOffer found = offer();
  EXPECT_EQ(found.version, "2.1.6");
  EXPECT_EQ(found.current_version, "2.1.5");
  EXPECT_EQ(found.body, "Fixes and improvements.");
  EXPECT_FALSE(found.date.empty());
  json shown = found.to_json();
  EXPECT_EQ(shown["rawJson"]["version"], "2.1.6");
  // An equal version, an older one, and a pre-release of the running one, which sorts below it. In
  // each case the check succeeds with an empty offer and reports no error.
  for (const char* version : {"2.1.5", "2.0.9", "2.1.5-rc.1"}) {
    fake.publish(version, "same or older");
    auto none = check_for_update(config);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value()) << version;
  }
}

TEST_F(UpdateFlowTest, DownloadSendsStartedProgressFinishedAndInstallsAtomically) {
  std::string package = read_all(kProgram);
  // Adds 300 KiB behind a real program, so the header at the front still passes the install check
  // while the download is large enough to report progress on.
  for (size_t i = 0; i < 300 * 1024; ++i) package.push_back(static_cast<char>(i * 7));
  for (bool omit_length : {false, true}) {
    SCOPED_TRACE(omit_length ? "without Content-Length" : "with Content-Length");
    fake.publish("2.2.0", package);
    fake.send(omit_length ? "omit-length on" : "omit-length off");
    auto d = download(offer());
    ASSERT_TRUE(d.bytes.has_value()) << d.bytes.error();
    ASSERT_GE(d.events.size(), 3u);
    EXPECT_EQ(d.events.front()["event"], "Started");
    // Without a Content-Length header the size is unknown at the start and reported as null.
    EXPECT_EQ(d.events.front()["data"]["contentLength"],
              omit_length ? json(nullptr) : json(package.size()));
    EXPECT_EQ(d.events.back(), json({{"event", "Finished"}}));
    uint64_t sum = 0;
    // Skips the first and last events. What lies between must be progress, and its chunk lengths
    // must add up to the whole package.
    for (size_t i = 1; i + 1 < d.events.size(); ++i) {
      EXPECT_EQ(d.events[i]["event"], "Progress");
      sum += d.events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(sum, package.size());
    ASSERT_TRUE(install_update(config.target, *d.bytes).has_value());
    EXPECT_EQ(read_all(config.target), package);
    struct stat st;
    ASSERT_EQ(::stat(config.target.c_str(), &st), 0);
    // The installed file must be executable like the one it replaces.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(std::distance(fs::directory_iterator(config.target.parent_path()), {}), 1);
  }
}

TEST_F(UpdateFlowTest, AChangedByteOrAnotherKeyIsRefusedAndNothingIsInstalled) {
  const std::string package = "#!/bin/sh\necho 2.2.0\n";
  fake.publish("2.2.0", package);
  UpdateOffer signed_for_original = offer();
  std::string changed = package;
  // Changes the `h` of `echo` to `i` and keeps the length, so only the signature can tell the two
  // packages apart.
  changed[12] ^= 1;
  fake.publish("2.2.0", changed);  // same address, other bytes
  // Uses the offer taken before the second publish: its signature belongs to the original bytes,
  // but the address now serves the changed ones.
  auto d = download(signed_for_original);
  ASSERT_FALSE(d.bytes.has_value());
  EXPECT_EQ(d.bytes.error(), "the update's signature does not match its bytes");
  expect_untouched();

  testing::write_file(dir / "other" / "package", package);
  must_run(
      {"-G", "-W", "-p", (dir / "other/k.pub").string(), "-s", (dir / "other/k.key").string()});
  // Puts the original bytes back, so that the signing key is the only thing wrong in the second
  // half.
  fake.publish("2.2.0", package);
  UpdateOffer foreign = offer();
  foreign.signature = sign(dir / "other" / "package", dir / "other/k.key", false);
  d = download(foreign);
  ASSERT_FALSE(d.bytes.has_value());
  EXPECT_EQ(d.bytes.error(), "the update is signed with another key");
  expect_untouched();
}

// The trusted comment binds a package to the release it was signed as: an
// old package offered as a new version, or one whose signature names no
// version, is refused through the plug-in too, and the program stays.
TEST_F(UpdateFlowTest, APackageSignedAsAnotherReleaseIsRefusedAndNothingIsReplaced) {
  // The package is signed as an older release, as another new one, and with no version at all. In
  // each case the manifest offers 9.9.9.
  struct Case {
    const char* offered;
    const char* signed_as;
  } cases[] = {{"9.9.9", "2.0.0"}, {"9.9.9", "9.9.8"}, {"9.9.9", "-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signed_as);
    // The bytes are a real program, so the refusal comes from the signed version and not from the
    // format check.
    fake.publish(c.offered, read_all(kProgram), c.signed_as);
    // The check itself succeeds, because it goes by the manifest's version. The mismatch is found
    // in `download_and_install`.
    auto checked = call("check", json::object());
    ASSERT_TRUE(checked.first) << checked.second;
    EXPECT_EQ(json::parse(checked.second)["version"], c.offered);
    auto installed = call("download_and_install", {{"onEvent", {{"__channel__", 7u}}}});
    EXPECT_EQ(installed,
              std::make_pair(false, std::string("The update isn't signed for version 9.9.9.")));
    expect_untouched();
  }
}

TEST_F(UpdateFlowTest, AnAddressThatIsNotHttpsIsRefusedInTheAppsOwnWords) {
  const std::string refusal = "The update's address isn't secure (https only).";
  std::string plain = "http" + fake.base.substr(fake.base.find("://"));
  config.endpoint = plain + "/updater.json";
  auto checked = check_for_update(config);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), refusal);

  config.endpoint = fake.base + "/updater.json";
  fake.publish("2.2.0", "#!/bin/sh\n");
  UpdateOffer found = offer();
  ASSERT_TRUE(found.url.starts_with("https://")) << found.url;
  // Drops the five letters of `https` and puts `HTTP` in front, so a refusal cannot rest on
  // matching lower case alone.
  found.url = "HTTP" + found.url.substr(5);
  auto d = download(found);
  ASSERT_FALSE(d.bytes.has_value());
  EXPECT_EQ(d.bytes.error(), refusal);
  // No Started event: the address is refused before the download begins.
  EXPECT_TRUE(d.events.empty());
  expect_untouched();
}

TEST_F(UpdateFlowTest, AnUnwritableInstallLocationFailsClearly) {
  // The target's folder does not exist, so no file can be written there. The message has to name
  // both the step and the system's reason.
  auto failed = install_update(dir / "missing" / "quenfold-studio", read_all(kProgram));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("could not install the update in"), std::string::npos);
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos);
}

// The plug-in as the page calls it: check, then download and install with
// the events on the page's channel.
TEST_F(UpdateFlowTest, ThePluginChecksThenDownloadsAndInstallsOverItsChannel) {
  auto checked = call("check", json::object());
  ASSERT_TRUE(checked.first) << checked.second;
  EXPECT_EQ(json::parse(checked.second)["version"], "2.1.6");
  auto installed = call("download_and_install", {{"onEvent", {{"__channel__", 7u}}}});
  ASSERT_TRUE(installed.first) << installed.second;
  // The channel number passed as `__channel__` is the one under which the sink files the events.
  auto events = sink->messages(7);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.back()["event"], "Finished");
  EXPECT_EQ(read_all(config.target), read_all(kProgram));
  // The package was fetched: the manifest has nothing more to offer.
  checked = call("check", json::object());
  ASSERT_TRUE(checked.first) << checked.second;
  EXPECT_EQ(checked.second, "null");
}

// A signed package is installed only when it is a program this computer
// runs; otherwise the old executable stays, and nothing is left beside it.
TEST_F(UpdateFlowTest, ASignedPackageThatIsNotAProgramOfThisComputerIsRefused) {
  const std::string program = read_all(kProgram);
  // Copies the program and replaces one byte, so each damaged header differs from a valid one in a
  // single place.
  auto with_byte = [&](size_t at, char value) {
    std::string changed = program;
    changed[at] = value;
    return changed;
  };
  // The offsets are fields of the ELF header: 5 holds the byte order, 16 starts the object type
  // and 18 starts the machine. Twenty bytes end before the header is complete. The machine byte is
  // XORed with 0x7f, so it differs from this computer's own value whatever that is.
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a shell script", "#!/bin/sh\necho 2.2.0\n", "not a program for this computer"},
      {"a cut header", program.substr(0, 20), "not a program for this computer"},
      {"an object file", with_byte(16, ET_REL), "not a program that can be started"},
      {"another machine", with_byte(18, static_cast<char>(program[18] ^ 0x7f)),
       "a program for another kind of computer"},
      {"the other byte order", with_byte(5, program[5] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB),
       "a program for another kind of computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.publish("2.2.0", c.bytes);
    auto d = download(offer());
    ASSERT_TRUE(d.bytes.has_value()) << d.bytes.error();  // the signature is good
    // The signature has already passed, so this step alone stands between a wrong file and the
    // installed program.
    auto refused = install_update(config.target, *d.bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              std::string("the update was not installed: the update is ") + c.reason);
    expect_untouched();
  }
}

}  // namespace
}  // namespace quenfold::shell
