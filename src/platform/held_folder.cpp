/*
 * Resolves paths from a folder held open instead of from the root anew. HeldFolder::open settles
 * the way of resolving once and the object keeps it: open_beneath then hands the whole path to
 * openat2 or steps through it in walk. parent_of and make_folders build on open_beneath, so the
 * last name is left for an *at call on a held parent. remove_tree_at needs no HeldFolder, just a
 * descriptor and a name.
 */
#include "src/platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "src/platform/io.h"
#include "src/platform/os_error.h"

namespace quenfold::platform {

namespace {

// Empty names are dropped: "a//b/" gives "a" and "b", and "" gives none. The views point into
// `relative`, which must outlive them.
std::vector<std::string_view> names_of(std::string_view relative) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > start) out.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

Result<UniqueFd> openat2_retrying(int dir_fd, const char* path, int flags, mode_t mode,
                                  uint64_t resolve) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  // EAGAIN: a rename raced the kernel's check of the way; it is safe to ask again.
  for (int attempt = 0;; ++attempt) {
    long fd = retry_eintr([&] { return ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how); });
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // `attempt` starts at 0, so EAGAIN reaches the caller after the 65th try.
    if (errno != EAGAIN || attempt >= 64) return last_os_failure();
  }
}

// Whether this kernel (and any seccomp filter in front of it) lets openat2
// through: asked once.
bool kernel_resolves_beneath() {
  static const bool answer = [] {
    auto probe = openat2_retrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
    // Any other error still shows that openat2 itself runs, so the kernel's way is kept.
    return probe || (probe.error().code != ENOSYS && probe.error().code != EPERM);
  }();
  return answer;
}

Result<UniqueFd> openat_retrying(int dir_fd, const char* name, int flags, mode_t mode) {
  int fd = retry_eintr([&] { return ::openat(dir_fd, name, flags | O_CLOEXEC, mode); });
  if (fd < 0) return last_os_failure();
  return UniqueFd(fd);
}

bool is_plain_name(std::string_view name) { return name != "." && name != ".."; }

}  // namespace

Result<HeldFolder> HeldFolder::open(const std::string& folder) {
  return open(folder, kernel_resolves_beneath() ? Resolution::kKernel : Resolution::kWalk);
}

Result<HeldFolder> HeldFolder::open(const std::string& folder, Resolution resolution) {
  if (!folder.starts_with('/')) return os_failure(EINVAL);
  if (resolution == Resolution::kKernel) {
    UniqueFd fd = QUENFOLD_TRY(openat2_retrying(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY, 0,
                                                RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    return HeldFolder(std::move(fd), resolution);
  }
  // walk needs a held folder to start from: "/home/u" becomes a walk of "home/u" beneath "/".
  UniqueFd root = QUENFOLD_TRY(openat_retrying(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0));
  HeldFolder top(std::move(root), resolution);
  if (folder == "/") return top;
  UniqueFd fd = QUENFOLD_TRY(top.walk(std::string_view(folder).substr(1), O_PATH | O_DIRECTORY, 0));
  return HeldFolder(std::move(fd), resolution);
}

// Stricter than the kernel's way: a link to a folder that stays beneath this one is followed
// there, but refused here when it stands on the way.
Result<UniqueFd> HeldFolder::walk(std::string_view relative, int flags, mode_t mode) const {
  auto names = names_of(relative);
  // Opening "." gives a new descriptor with the caller's flags; a duplicate of fd_ would stay
  // O_PATH and could not be read.
  if (names.empty()) return openat_retrying(fd_.get(), ".", flags, mode);
  auto here = openat_retrying(fd_.get(), ".", O_PATH | O_DIRECTORY, 0);
  if (!here) return here;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (!is_plain_name(names[i])) return os_failure(EXDEV);
    std::string name(names[i]);
    auto next = openat_retrying(here->get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (!next) {
      // A link where a folder should be is a way out, as the kernel names it.
      struct stat st;
      // O_DIRECTORY with O_NOFOLLOW answers ENOTDIR for a link and for a plain file alike; the
      // fstatat tells them apart.
      if (next.error().code == ENOTDIR &&
          ::fstatat(here->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return os_failure(EXDEV);
      return next;
    }
    here = std::move(next);
  }
  if (!is_plain_name(names.back())) return os_failure(EXDEV);
  std::string last(names.back());
  return openat_retrying(here->get(), last.c_str(), flags | O_NOFOLLOW, mode);
}

Result<UniqueFd> HeldFolder::open_beneath(std::string_view relative, int flags, mode_t mode) const {
  // names_of would drop the leading slash and walk would take "/a" as "a", so it is refused before
  // the two ways part.
  if (relative.starts_with('/')) return os_failure(EXDEV);
  if (resolution_ == Resolution::kWalk) return walk(relative, flags, mode);
  std::string path = relative.empty() ? std::string(".") : std::string(relative);
  return openat2_retrying(fd_.get(), path.c_str(), flags, mode,
                          RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

// "a/b/c.json" gives the open folder "a/b" and "c.json"; "c.json" alone gives this folder. The
// last name is not looked up, so it may be missing or a link.
Result<std::pair<UniqueFd, std::string>> HeldFolder::parent_of(std::string_view relative) const {
  auto names = names_of(relative);
  if (names.empty() || !is_plain_name(names.back())) return os_failure(EINVAL);
  size_t cut = relative.rfind('/');
  std::string_view above =
      cut == std::string_view::npos ? std::string_view() : relative.substr(0, cut);
  UniqueFd parent = QUENFOLD_TRY(open_beneath(above, O_PATH | O_DIRECTORY));
  return std::pair{std::move(parent), std::string(names.back())};
}

Result<void> HeldFolder::make_folders(std::string_view relative, mode_t mode) const {
  auto names = names_of(relative);
  std::string prefix;
  for (auto name : names) {
    if (!prefix.empty()) prefix += '/';
    prefix += name;
    auto [parent, last] = QUENFOLD_TRY(parent_of(prefix));
    // EEXIST comes for a file or a link too, so it does not yet prove a folder.
    if (::mkdirat(parent.get(), last.c_str(), mode) != 0 && errno != EEXIST)
      return last_os_failure();
  }
  // What stands there now must be a folder beneath us.
  QUENFOLD_TRY(open_beneath(relative, O_PATH | O_DIRECTORY));
  return {};
}

Result<void> remove_tree_at(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0) return {};
  // Linux answers EISDIR when asked to unlink a folder; only then is there a tree to go into.
  if (errno != EISDIR) return last_os_failure();
  UniqueFd folder =
      QUENFOLD_TRY(openat_retrying(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  DIR* listing = ::fdopendir(folder.get());
  if (!listing) return last_os_failure();
  // fdopendir owns the descriptor only once it succeeds. Until then `folder` closes it, afterwards
  // closedir does.
  int listing_fd = folder.release();
  std::vector<std::string> children;
  errno = 0;
  while (struct dirent* entry = ::readdir(listing)) {
    std::string child = entry->d_name;
    if (is_plain_name(child)) children.push_back(std::move(child));
  }
  // readdir returns null both at the end and on failure; only errno, cleared before the loop,
  // tells which.
  int listed = errno;
  Result<void> result;
  if (listed != 0) result = os_failure(listed);
  // The names were gathered first, so removals cannot disturb the listing. The first failure stops
  // the loop, and what is already gone stays gone.
  for (const auto& child : children) {
    if (!result) break;
    result = remove_tree_at(listing_fd, child);
  }
  ::closedir(listing);
  if (!result) return result;
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) return last_os_failure();
  return {};
}

}  // namespace quenfold::platform
