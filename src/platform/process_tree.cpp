/*
 * Ends processes on Linux through pidfds, alone or with everything they started. A tree kill reads
 * /proc for the parent links, stops what it finds, scans again until nothing new turns up, and
 * then sends SIGKILL. Entry points that signal by pid refuse unusable numbers and pin the process
 * with a pidfd first; ending the holders of given open files goes through the same tree kill.
 */
#include "src/platform/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "src/platform/io.h"
#include "src/platform/pidfd.h"
#include "src/platform/process.h"
#include "src/platform/unique_fd.h"

namespace quenfold::platform {

namespace {

// Bounds the stop-and-rescan rounds against a tree that keeps forking faster
// than we scan; each round stops every member it finds.
constexpr int kMaxScanRounds = 32;

// A pid can be reused, so start_time is kept to tell a process from a later one with the same
// number.
struct ProcStat {
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned long long start_time = 0;
};

// Takes the whole text or fails: "12a", an empty string and a value too large for T all give
// false, which also sifts the non-process names out of /proc.
template <typename T>
bool parse_number(std::string_view text, T& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Fields of /proc/<pid>/stat; the command name in parentheses may hold spaces,
// so fields are counted after its last ")".
std::optional<ProcStat> read_stat(pid_t pid) {
  auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  const std::string& line = *text;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is the state (field 3)
  std::string_view rest(line);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  ProcStat stat;
  // fields[i] is field i + 3 of the file: the parent is field 4 at index 1, the start time field
  // 22 at index 19, hence at least 20 entries.
  if (fields.size() < 20 || !parse_number(fields[1], stat.ppid) ||
      !parse_number(fields[2], stat.pgrp) || !parse_number(fields[3], stat.session) ||
      !parse_number(fields[19], stat.start_time)) {
    return std::nullopt;
  }
  return stat;
}

std::map<pid_t, ProcStat> scan_processes() {
  std::map<pid_t, ProcStat> table;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return table;
  while (dirent* entry = readdir(dir)) {
    pid_t pid = 0;
    if (!parse_number(std::string_view(entry->d_name), pid) || pid <= 0) continue;
    if (auto stat = read_stat(pid)) table.emplace(pid, *stat);
  }
  closedir(dir);
  return table;
}

// Every process below `roots` in the parent links of `table`.
std::vector<pid_t> descendants(const std::map<pid_t, ProcStat>& table,
                               const std::vector<pid_t>& roots) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, stat] : table) children.emplace(stat.ppid, pid);
  std::vector<pid_t> found;
  // Roots are not reported unless they sit below another root, and a pid can appear twice: with 11
  // under 10, 12 under 11 and roots {10, 11}, the result is 12, 11, 12.
  std::vector<pid_t> frontier = roots;
  while (!frontier.empty()) {
    pid_t parent = frontier.back();
    frontier.pop_back();
    auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it) {
      found.push_back(it->second);
      frontier.push_back(it->second);
    }
  }
  return found;
}

// Zero and negative numbers address process groups in kill(), and the INT_MAX bound keeps the
// later cast to pid_t lossless.
bool is_signallable(std::int64_t pid) { return pid > 0 && pid <= INT_MAX && pid != getpid(); }

}  // namespace

namespace detail {

Result<void> signal_pidfd(int pidfd, int signal) {
  if (pidfd_send_signal(pidfd, signal, nullptr, 0) != 0 && errno != ESRCH) {
    return last_os_failure();
  }
  return {};
}

Result<void> kill_tree(int root_pidfd, pid_t root, std::optional<pid_t> group,
                       std::optional<pid_t> session) {
  if (!is_signallable(root)) return os_failure(EINVAL);
  // kill(-1) would reach every process we may signal and kill(0) our own group, so groups 0, 1 and
  // ours are ruled out.
  bool use_group = group && *group > 1 && *group != getpgrp();
  bool use_session = session && *session > 1 && *session != getsid(0);

  // Freeze first: a stopped process cannot fork, so the scans converge and the
  // parent links that lead to each member stay intact until the kill.
  if (auto stopped = signal_pidfd(root_pidfd, SIGSTOP); !stopped) return stopped;
  if (use_group) kill(-*group, SIGSTOP);

  // Keeps a pidfd for each stopped member, so the final SIGKILL cannot hit a reused pid.
  std::map<pid_t, UniqueFd> held;
  for (int round = 0; round < kMaxScanRounds; ++round) {
    auto table = scan_processes();
    std::vector<pid_t> roots{root};
    // Members already held are roots too, so children of a session member that is not below `root`
    // are found in the next round.
    for (const auto& [pid, fd] : held) roots.push_back(pid);
    std::vector<pid_t> members = descendants(table, roots);
    if (use_session) {
      for (const auto& [pid, stat] : table) {
        if (stat.session == *session && pid != root) members.push_back(pid);
      }
    }
    // A round that adds nobody ends the loop: if 20 forks 21 just before it is stopped, round one
    // holds 20, round two holds 21 and round three finds nothing new.
    bool grew = false;
    for (pid_t pid : members) {
      if (held.contains(pid) || !is_signallable(pid)) continue;
      UniqueFd fd(pidfd_open(pid, 0));
      if (!fd) continue;
      // The pidfd pins this process; make sure it is the one the scan saw.
      auto now = read_stat(pid);
      if (!now || now->start_time != table[pid].start_time) continue;
      (void)signal_pidfd(fd.get(), SIGSTOP);
      held.emplace(pid, std::move(fd));
      grew = true;
    }
    if (!grew) break;
  }

  // SIGKILL also ends stopped processes, so no SIGCONT is needed; only the root's result is
  // reported.
  Result<void> result = signal_pidfd(root_pidfd, SIGKILL);
  if (use_group) kill(-*group, SIGKILL);
  for (const auto& [pid, fd] : held) (void)signal_pidfd(fd.get(), SIGKILL);
  return result;
}

}  // namespace detail

Result<void> kill_process_tree(std::int64_t pid) {
  if (!is_signallable(pid)) return os_failure(EINVAL);
  UniqueFd fd(pidfd_open(static_cast<pid_t>(pid), 0));
  if (!fd) return last_os_failure();
  // No group kill here: the pid is not ours to keep, so the group id could be
  // reused between a check and the kill.
  return detail::kill_tree(fd.get(), static_cast<pid_t>(pid), std::nullopt);
}

namespace {

std::vector<pid_t> processes_holding(const std::vector<std::string>& links) {
  std::vector<pid_t> found;
  for (const auto& [pid, stat] : scan_processes()) {
    if (pid == getpid()) continue;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != geteuid()) continue;
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) continue;
    while (dirent* entry = readdir(fds)) {
      char target[PATH_MAX];
      std::string link = folder + "/" + entry->d_name;
      ssize_t size = readlink(link.c_str(), target, sizeof target);
      // The "." and ".." entries are not links, so readlink fails and they drop out here.
      if (size <= 0) continue;
      std::string_view text(target, static_cast<size_t>(size));
      if (std::find(links.begin(), links.end(), text) != links.end()) {
        found.push_back(pid);
        break;
      }
    }
    closedir(fds);
  }
  return found;
}

}  // namespace

void detail::end_holders(const std::vector<std::string>& links) {
  if (links.empty()) return;
  for (pid_t pid : processes_holding(links)) (void)kill_process_tree(pid);
}

// Asks only this one process to end; its children get no signal and nobody waits for the exit.
Result<void> terminate_process(std::int64_t pid) {
  if (!is_signallable(pid)) return os_failure(EINVAL);
  UniqueFd fd(pidfd_open(static_cast<pid_t>(pid), 0));
  if (!fd) return last_os_failure();
  return detail::signal_pidfd(fd.get(), SIGTERM);
}

std::optional<std::string> read_proc_file(pid_t pid, std::string_view name) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  // Files in /proc report no useful size, so the text is read until end-of-file.
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t got = retry_eintr([&] { return ::read(fd.get(), chunk, sizeof chunk); });
    if (got < 0) return std::nullopt;  // ESRCH: it ended while we read
    if (got == 0) return text;
    text.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace quenfold::platform
