#include "src/browser/leftovers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>

#include "src/browser/text_lines.h"
#include "src/platform/process.h"

namespace quenfold::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kExitPoll{100};

// Whether `pid` belongs to our user and has `wanted` as one of its arguments.
bool runs_with_argument(pid_t pid, const std::string& wanted) {
  std::string dir = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  auto cmdline = platform::read_proc_file(pid, "cmdline");
  return cmdline && has_argument(*cmdline, wanted);
}

// The parent's pid from /proc/<pid>/stat (the field after the closing
// parenthesis of the name and the state).
std::optional<pid_t> parent_of(pid_t pid) {
  std::string line = platform::read_proc_file(pid, "stat").value_or("");
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 > line.size()) return std::nullopt;
  std::string_view rest = std::string_view(line).substr(close + 4);
  auto parent = parse_unsigned<uint32_t>(rest.substr(0, rest.find(' ')));
  if (!parent) return std::nullopt;
  return static_cast<pid_t>(*parent);
}

std::string profile_argument(const fs::path& profile) {
  return "--user-data-dir=" + profile.string();
}

}  // namespace

// Chromium rewrites its main process's title into one space-joined string, so
// there the argument is a run of text bounded by spaces or the ends.
bool has_argument(std::string_view cmdline, std::string_view wanted) {
  if (cmdline.ends_with('\0')) cmdline.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t end = cmdline.find('\0', start);
    if (cmdline.substr(start, end - start) == wanted) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (cmdline.find('\0') != std::string_view::npos) return false;
  for (size_t at = cmdline.find(wanted); at != std::string_view::npos;
       at = cmdline.find(wanted, at + 1)) {
    size_t after = at + wanted.size();
    if ((at == 0 || cmdline[at - 1] == ' ') && (after == cmdline.size() || cmdline[after] == ' ')) {
      return true;
    }
  }
  return false;
}

std::vector<pid_t> find_browser_pids(const fs::path& profile) {
  std::vector<pid_t> found;
  std::string wanted = profile_argument(profile);
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    auto pid = parse_unsigned<uint32_t>(entry->d_name);
    if (!pid || *pid == 0 || *pid > INT32_MAX || static_cast<pid_t>(*pid) == ::getpid()) continue;
    if (runs_with_argument(static_cast<pid_t>(*pid), wanted)) {
      found.push_back(static_cast<pid_t>(*pid));
    }
  }
  ::closedir(proc);
  // The browser's zygotes and renderers carry the argument too; only the root
  // of each tree, whose parent does not, is a browser to end.
  std::vector<pid_t> roots;
  for (pid_t pid : found) {
    auto parent = parent_of(pid);
    if (!parent || std::find(found.begin(), found.end(), *parent) == found.end()) {
      roots.push_back(pid);
    }
  }
  std::sort(roots.begin(), roots.end());
  return roots;
}

asio::awaitable<void> end_leftover_browsers(fs::path profile, std::chrono::milliseconds grace) {
  std::string wanted = profile_argument(profile);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (pid_t pid : find_browser_pids(profile)) {
    (void)platform::terminate_process(pid);
    // Checked again by its argument, so a pid reused meanwhile is left alone.
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (runs_with_argument(pid, wanted) && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(kExitPoll);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (runs_with_argument(pid, wanted)) (void)platform::kill_process_tree(pid);
  }
}

}  // namespace quenfold::browser
