#include "src/platform/trash.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "src/platform/folders.h"
#include "src/platform/io.h"
#include "src/platform/os_error.h"
#include "src/platform/unique_fd.h"

namespace quenfold::platform {

namespace {

namespace fs = std::filesystem;

// Enough for any real clash of names; past it something is filling the Trash.
constexpr int kMaxNameTries = 1000;

struct TrashFolders {
  fs::path path;
  UniqueFd files;
  UniqueFd info;
};

std::unexpected<std::string> failure(const std::string& what, const OsError& error) {
  return std::unexpected(what + ": " + error.text());
}

std::expected<TrashFolders, std::string> open_trash() {
  TrashFolders trash{trash_folder(), {}, {}};
  if (auto made = make_private_folder(trash.path); !made) {
    return failure("can't make the Trash folder " + trash.path.string(), made.error());
  }
  UniqueFd top(::open(trash.path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return failure("can't open the Trash folder " + trash.path.string(), last_os_error());
  for (auto [name, fd] : {std::pair{"files", &trash.files}, std::pair{"info", &trash.info}}) {
    if (::mkdirat(top.get(), name, 0700) != 0 && errno != EEXIST) {
      return failure("can't make " + (trash.path / name).string(), last_os_error());
    }
    fd->reset(::openat(top.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*fd) return failure("can't open " + (trash.path / name).string(), last_os_error());
  }
  return trash;
}

// The n-th name tried for `name` in the Trash: "report.json", then
// "report.2.json", "report.3.json", ...
std::string trash_name(const std::string& name, int n) {
  if (n == 1) return name;
  size_t dot = name.find('.', 1);
  if (dot == std::string::npos) return name + "." + std::to_string(n);
  return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

std::string info_text(const fs::path& original) {
  char* escaped = g_uri_escape_string(original.c_str(), "/", FALSE);
  std::string path = escaped;
  g_free(escaped);
  time_t now = ::time(nullptr);
  struct tm local;
  char date[32] = "";
  if (::localtime_r(&now, &local) != nullptr) {
    ::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  }
  return "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n";
}

// renameat2 without replacing; where the file system has no RENAME_NOREPLACE
// the name was just found free beside an info file only we could make.
int rename_no_replace(int from_fd, const char* from, int to_fd, const char* to) {
  if (::renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return -1;
  struct stat st;
  if (::fstatat(to_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_fd, from, to_fd, to);
}

std::expected<void, std::string> move_one(const TrashFolders& trash, int dir_fd,
                                          const std::string& name, const fs::path& original) {
  std::string text = info_text(original);
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string candidate = trash_name(name, n);
    std::string info_name = candidate + ".trashinfo";
    // The info file comes first and is made exclusively: it claims the name.
    UniqueFd info(::openat(trash.info.get(), info_name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info && errno == EEXIST) continue;
    fs::path info_path = trash.path / "info" / info_name;
    if (!info) return failure("can't write " + info_path.string(), last_os_error());
    // On disk before the move, so a crash never leaves an entry the Trash can't name.
    if (!write_all(info.get(), text) || ::fsync(info.get()) != 0) {
      OsError error = last_os_error();
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      return failure("can't write " + info_path.string(), error);
    }
    info.reset();
    if (rename_no_replace(dir_fd, name.c_str(), trash.files.get(), candidate.c_str()) == 0) {
      return {};
    }
    OsError error = last_os_error();
    ::unlinkat(trash.info.get(), info_name.c_str(), 0);
    // A file left in "files" without its info keeps its name too.
    if (error.code == EEXIST || error.code == ENOTEMPTY) continue;
    if (error.code == EXDEV) {
      return std::unexpected(original.string() + " is on another file system than the Trash (" +
                             trash.path.string() + ")");
    }
    return failure("can't move " + original.string(), error);
  }
  return std::unexpected("no free name for " + original.string() + " in " + trash.path.string());
}

}  // namespace

std::expected<void, std::string> move_to_trash(int dir_fd, std::span<const std::string> names,
                                               const fs::path& folder) {
  TrashFolders trash = QUENFOLD_TRY(open_trash());
  for (const auto& name : names) {
    if (auto moved = move_one(trash, dir_fd, name, folder / name); !moved) return moved;
  }
  return {};
}

}  // namespace quenfold::platform
