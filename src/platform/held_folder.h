#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "src/platform/os_error.h"
#include "src/platform/unique_fd.h"

namespace quenfold::platform {

// A folder held open by its descriptor. Paths below it are resolved by the
// kernel beneath it (openat2 with RESOLVE_BENEATH), so a link that leads out
// of it is refused with EXDEV wherever on the way it stands and whenever it
// was swapped in. Work on an entry goes through *at calls on its held parent,
// never through a path that could be resolved again.
class HeldFolder {
 public:
  // How names below the folder are resolved: by the kernel, or (where
  // openat2 is missing or filtered) a walk that opens each component with
  // O_NOFOLLOW, so any link on the way is refused.
  enum class Resolution { kKernel, kWalk };

  // `folder` is absolute and no link may stand on its way.
  static Result<HeldFolder> open(const std::string& folder);
  static Result<HeldFolder> open(const std::string& folder, Resolution resolution);

  int fd() const { return fd_.get(); }

  // Opens `relative` (names split by "/", no ".." and no leading "/")
  // beneath the folder with `flags` (O_CLOEXEC is added) and `mode`.
  Result<UniqueFd> open_beneath(std::string_view relative, int flags, mode_t mode = 0) const;

  // The folder that holds `relative`'s last name, opened beneath, and that
  // name, for a *at call.
  Result<std::pair<UniqueFd, std::string>> parent_of(std::string_view relative) const;

  // Makes `relative` and every missing folder above it.
  Result<void> make_folders(std::string_view relative, mode_t mode) const;

 private:
  HeldFolder(UniqueFd fd, Resolution resolution) : fd_(std::move(fd)), resolution_(resolution) {}
  Result<UniqueFd> walk(std::string_view relative, int flags, mode_t mode) const;

  UniqueFd fd_;
  Resolution resolution_ = Resolution::kKernel;
};

// Removes `name` in the folder `dir_fd`: a file or link itself, or a folder
// with all it holds. Links inside are removed, never followed.
Result<void> remove_tree_at(int dir_fd, const std::string& name);

}  // namespace quenfold::platform
