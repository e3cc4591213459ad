// The history log: N commits in, N out, each with its own hash, date and
// subject, whatever bytes the subjects hold. The input is one subject per
// line; the log text is what git prints for them with the reader's own
// arguments.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "src/git/git_commands.h"
#include "tests/fuzz/fuzz_target.h"

namespace git = quenfold::git;

namespace {

struct Commit {
  std::string hash, date, subject;
};

// git's rendering of `--pretty=format:<form>` for one commit: %H, %cI, %s,
// %n, %% and %xNN.
std::string render(std::string_view form, const Commit& commit) {
  std::string out;
  for (size_t i = 0; i < form.size(); ++i) {
    if (form[i] != '%' || i + 1 == form.size()) {
      out += form[i];
    } else if (form.substr(i + 1).starts_with("cI")) {
      out += commit.date, i += 2;
    } else if (form[i + 1] == 'H') {
      out += commit.hash, ++i;
    } else if (form[i + 1] == 's') {
      out += commit.subject, ++i;
    } else if (form[i + 1] == 'n') {
      out += '\n', ++i;
    } else if (form[i + 1] == '%') {
      out += '%', ++i;
    } else if (form[i + 1] == 'x' && i + 3 < form.size()) {
      out += static_cast<char>(std::stoi(std::string(form.substr(i + 2, 2)), nullptr, 16)), i += 3;
    } else {
      FUZZ_EXPECT(!"a placeholder this model of git knows");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMostCommits = 100;
  std::vector<Commit> commits;
  for (std::string_view line : quenfold::fuzz::split(quenfold::fuzz::as_text(data, size), "\n")) {
    if (commits.size() == kMostCommits) break;
    // A subject never holds a line feed or a NUL: git folds the first, refuses the second.
    std::string subject;
    for (char c : line) subject += c == '\0' ? ' ' : c;
    const size_t n = commits.size();
    commits.push_back({fmt::format("{:040x}", 0x9e3779b97f4a7c15ULL * (n + 1)),
                       fmt::format("2024-01-{:02}T10:{:02}:00+02:00", n % 28 + 1, n % 60),
                       std::move(subject)});
  }

  std::string_view form;
  bool nul_separated = false;
  const std::vector<std::string> args = git::log_arguments(static_cast<uint32_t>(commits.size()));
  for (const std::string& arg : args) {
    if (arg.starts_with("--pretty=format:")) form = std::string_view(arg).substr(16);
    if (arg.starts_with("--format=")) form = std::string_view(arg).substr(9);
    nul_separated = nul_separated || arg == "-z";
  }
  FUZZ_EXPECT(!form.empty());
  std::string log;
  for (const Commit& commit : commits) {
    if (&commit != &commits.front()) log += nul_separated ? '\0' : '\n';
    log += render(form, commit);
  }

  const nlohmann::json read = git::read_log(log);
  FUZZ_EXPECT(read.is_array() && read.size() == commits.size());
  for (size_t i = 0; i < commits.size(); ++i) {
    FUZZ_EXPECT(read[i]["sha"] == commits[i].hash && read[i]["date"] == commits[i].date);
  }
  return 0;
}
