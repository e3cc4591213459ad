/*
 * Runs wrangler through npm or pnpm in a project folder and turns the outcome into JSON. The
 * public calls check their arguments, wrangler_child refuses a folder without its own wrangler or
 * builds the spawn options, and platform::run executes them under a time limit. tool_text and
 * exit_code then condense the result. Storing a secret bypasses run_wrangler because it has to
 * feed stdin and redact the output.
 */
#include "src/deploy/wrangler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "src/common/text.h"
#include "src/common/text_cleaners.h"
#include "src/platform/process.h"
#include "src/platform/program_lookup.h"

namespace quenfold::deploy {

namespace fs = std::filesystem;

namespace {

// The first three cap the output handed back; kLongestValue is the size in bytes above which a
// secret is refused before anything starts.
constexpr size_t kWhoamiLimit = 4'000;
constexpr size_t kDeploymentsLimit = 60'000;
constexpr size_t kSecretOutputLimit = 600;
constexpr size_t kLongestValue = 2'048;
constexpr std::string_view kHidden = "[hidden]";

// With the error_code overload a missing or unreadable path answers false instead of throwing.
bool is_directory(std::string_view dir) {
  std::error_code error;
  return fs::is_directory(fs::path(dir), error);
}

bool worker_name_ok(std::string_view name) {
  return !name.empty() && name.size() <= 63 &&
         std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Whether the project has wrangler of its own: nothing runs without it, so
// npm never fetches a missing package.
bool has_local_wrangler(std::string_view dir) {
  std::error_code error;
  // is_regular_file follows symbolic links, so a link in .bin counts as long as its target exists.
  return fs::is_regular_file(fs::path(dir) / "node_modules" / ".bin" / "wrangler", error);
}

// The child that runs wrangler: the manager found on PATH, started directly.
std::optional<platform::SpawnOptions> wrangler_child(std::string_view dir, std::string_view manager,
                                                     const std::vector<std::string>& args) {
  if (!is_directory(dir) || !has_local_wrangler(dir)) return std::nullopt;
  std::vector<std::string> front;
  if (manager == "npm") {
    // "--" ends npm's own options: without it npm takes wrangler's "--name"
    // and "--json" for its settings and drops them from wrangler's arguments.
    // "--no": npm exec's own "don't install" (npm 11 warns on "--no-install").
    front = {"exec", "--no", "--", "wrangler"};
  } else if (manager == "pnpm") {
    front = {"exec", "wrangler"};
  } else {
    // The comparison is exact: any other manager, an empty name included, ends as a not-run
    // answer.
    return std::nullopt;
  }
  auto program = platform::resolve_program(manager);
  if (!program) return std::nullopt;
  platform::SpawnOptions options;
  options.program = *program;
  options.args = std::move(front);
  // The caller's arguments come after the manager's own: pnpm with {"whoami"} becomes exec
  // wrangler whoami.
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.cwd = fs::path(dir);
  std::map<std::string, std::optional<std::string>> changes = {
      {"NO_COLOR", "1"}, {"WRANGLER_SEND_METRICS", "false"}, {"CI", "1"}};
  // PATH is replaced only when there is an augmented one; otherwise the changes leave it out.
  if (auto path = platform::augmented_path()) changes["PATH"] = *path;
  options.env = platform::environment_with(changes);
  return options;
}

// A stream cut at the run's limit may end inside a character: that
// character goes, the rest still counts.
std::string_view whole_characters(std::string_view bytes, bool cut) {
  if (!cut) return bytes;
  // Walks back to the last lead byte. A cut stream ending in E2 82 skips 82, finds E2 at back = 2
  // with length 3, and drops both bytes; ending in E2 82 AC, length 3 is not above back = 3, so
  // all stay.
  for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return length > back ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  return bytes;
}

// Stdout then stderr, each only when it is valid UTF-8.
std::string tool_text(const platform::RunOutput& output) {
  std::string text;
  for (auto stream : {whole_characters(output.out, output.out_cut),
                      whole_characters(output.err, output.err_cut)}) {
    // An invalid stream is left out whole while the other still counts, because nlohmann::json
    // throws when it serialises a string that isn't UTF-8.
    if (common::is_valid_utf8(stream)) text += stream;
  }
  return text;
}

// Follows the shell's convention for a child ended by a signal: signal 9 gives 137. With neither
// code nor signal the result is 128, so it can't pass for success.
int32_t exit_code(const platform::ExitStatus& status) {
  return status.code ? *status.code : 128 + status.signal.value_or(0);
}

}  // namespace

nlohmann::json run_wrangler(std::string_view dir, std::string_view manager,
                            const std::vector<std::string>& wrangler_args, size_t output_limit,
                            std::chrono::milliseconds limit) {
  auto child = wrangler_child(dir, manager, wrangler_args);
  if (!child) return wrangler_not_run();
  auto ran = platform::run(std::move(*child), limit);
  if (!ran || !ran->status) return wrangler_not_run();
  // A wrangler that exits with an error still answers "ran": true; callers have to read "code" to
  // tell success.
  return {{"ran", true},
          {"code", exit_code(*ran->status)},
          {"output", common::first_chars(tool_text(*ran), output_limit)}};
}

nlohmann::json wrangler_whoami(std::string_view dir, std::string_view manager,
                               std::chrono::milliseconds limit) {
  return run_wrangler(dir, manager, {"whoami"}, kWhoamiLimit, limit);
}

nlohmann::json wrangler_deployments(std::string_view dir, std::string_view manager,
                                    std::string_view name, bool json,
                                    std::chrono::milliseconds limit) {
  if (!worker_name_ok(name)) return wrangler_not_run();
  std::vector<std::string> args = {"deployments", "list", "--name", std::string(name)};
  if (json) args.push_back("--json");
  return run_wrangler(dir, manager, args, kDeploymentsLimit, limit);
}

nlohmann::json wrangler_secret_put(std::string_view dir, std::string_view manager,
                                   std::string_view name, std::string_view value,
                                   std::chrono::milliseconds limit) {
  if (!is_directory(dir)) return secret_not_run();
  // Only these two secrets can be set; any other name is refused before a process starts.
  if (name != "QUENFOLD_DEPLOY_HOOK" && name != "QUENFOLD_WEBHOOK_TOKEN") return secret_not_run();
  if (value.empty() || value.size() > kLongestValue) return secret_not_run();
  // The value goes to stdin as one line, so a line break inside it would end it early.
  if (value.find_first_of("\r\n") != std::string_view::npos) return secret_not_run();
  auto child = wrangler_child(dir, manager, {"secret", "put", std::string(name)});
  if (!child) return secret_not_run();
  auto ran = platform::run(std::move(*child), limit, std::string(value) + "\n");
  // If the value was not fully written, the exit code says nothing about the secret, so even a
  // finished run is answered as not run.
  if (!ran || !ran->input_written || !ran->status) return secret_not_run();
  int32_t code = exit_code(*ran->status);
  return {{"ran", true},
          {"ok", code == 0},
          {"code", code},
          {"output", redact_output(tool_text(*ran), value)}};
}

std::string redact_output(std::string_view text, std::string_view value) {
  std::string hidden;
  // An empty value is found at position 0 every time and removes nothing, so the loop below would
  // never end.
  if (value.empty()) {
    hidden = text;
  } else {
    for (size_t at; (at = text.find(value)) != std::string_view::npos;) {
      hidden.append(text.substr(0, at));
      hidden.append(kHidden);
      // Moves past the match, so the inserted marker is never searched: "k=abc,abc!" with value
      // "abc" becomes "k=[hidden],[hidden]!".
      text.remove_prefix(at + value.size());
    }
    hidden.append(text);
  }
  // Cutting comes after the replacement: a cut through the value first would leave a piece that
  // find no longer matches.
  return common::sanitize_output(hidden, kSecretOutputLimit);
}

}  // namespace quenfold::deploy
