#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "src/common/base64.h"
#include "src/common/json_decode.h"
#include "src/platform/held_folder.h"
#include "src/platform/io.h"
#include "src/platform/os_error.h"
#include "src/shell/plugins.h"
#include "src/shell/runtime.h"

namespace quenfold::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Result = std::expected<json, std::string>;

std::string errno_text(const std::string& what, const std::string& path) {
  return fmt::format("failed to {} {}: {}", what, path, std::strerror(errno));
}

double millis(const struct timespec& t) { return t.tv_sec * 1000.0 + t.tv_nsec / 1e6; }

json stat_json(const struct stat& st) {
  return {{"isFile", S_ISREG(st.st_mode)},    {"isDirectory", S_ISDIR(st.st_mode)},
          {"isSymlink", S_ISLNK(st.st_mode)}, {"size", st.st_size},
          {"mtime", millis(st.st_mtim)},      {"atime", millis(st.st_atim)},
          {"mode", st.st_mode & 07777},       {"readonly", (st.st_mode & S_IWUSR) == 0}};
}

// A checked path, held: the folder of the grant that allows it stays open,
// and every step below it is resolved beneath that folder, so a link swapped
// in after the check cannot lead the work out of it.
struct Target {
  std::string shown;  // as the page gave it
  std::string path;   // resolved when checked
  std::optional<platform::HeldFolder> folder;
  std::string relative;  // names below `folder`, never empty

  // A link on the way that leads out of the folder is a refusal; any other
  // failure says what failed.
  std::string failure(const platform::OsError& error, const char* what) const {
    if (error.code == EXDEV || error.code == ELOOP) return fmt::format("forbidden path: {}", shown);
    return fmt::format("failed to {} {}: {}", what, path, std::strerror(error.code));
  }
  platform::Result<platform::UniqueFd> open(int flags, mode_t mode = 0) const {
    return folder->open_beneath(relative, flags, mode);
  }
  platform::Result<std::pair<platform::UniqueFd, std::string>> parent() const {
    return folder->parent_of(relative);
  }
};

std::string dirname_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Holds the grant's folder, or (while it does not exist yet, as on a first
// start) the nearest folder above it that does.
std::expected<Target, std::string> hold(std::string shown, const CallScope::PlacedPath& placed) {
  Target target{std::move(shown), placed.resolved, std::nullopt, ""};
  std::string folder = placed.root;
  if (placed.resolved.size() > folder.size())
    target.relative = placed.resolved.substr(folder == "/" ? 1 : folder.size() + 1);
  // The granted folder itself, or one that is missing, is worked on from above.
  auto climb = [&] {
    if (folder == "/") return false;
    std::string name = folder.substr(folder.rfind('/') + 1);
    target.relative = target.relative.empty() ? name : name + "/" + target.relative;
    folder = dirname_of(folder);
    return true;
  };
  if (target.relative.empty() && !climb())
    return std::unexpected(fmt::format("forbidden path: {}", target.shown));
  for (;;) {
    auto held = platform::HeldFolder::open(folder);
    if (held) {
      target.folder = std::move(*held);
      return target;
    }
    if (held.error().code != ENOENT || !climb())
      return std::unexpected(target.failure(held.error(), "open"));
  }
}

// Opens a file to work on in place: only a regular file, never waiting on
// anything else (a FIFO would hold a file thread for good) and never
// through a last link swapped in after the check.
std::expected<platform::UniqueFd, std::string> open_regular(const Target& target, int flags,
                                                            const char* what, mode_t mode = 0,
                                                            struct stat* info = nullptr) {
  auto fd = target.open(flags | O_NONBLOCK | O_NOFOLLOW, mode);
  // ENXIO: a FIFO without a reader or a socket, opened to write.
  if (!fd && fd.error().code == ENXIO)
    return std::unexpected(fmt::format("{} is not a regular file", target.shown));
  if (!fd) return std::unexpected(target.failure(fd.error(), what));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno_text("stat", target.path));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("{} is not a regular file", target.shown));
  if (info) *info = st;
  return std::move(*fd);
}

// The whole file; with a bound, a larger file is refused with its size,
// and no more than the bound is ever read (also of a file that grows).
std::expected<std::string, std::string> read_whole(const Target& target,
                                                   std::optional<uint64_t> bound) {
  struct stat st;
  platform::UniqueFd fd = QUENFOLD_TRY(open_regular(target, O_RDONLY, "open", 0, &st));
  auto too_large = [&](uint64_t size) {
    return std::unexpected(
        fmt::format("{} is too large to read: {} bytes, more than {}", target.shown, size, *bound));
  };
  const auto size = static_cast<uint64_t>(st.st_size);
  if (bound && size > *bound) return too_large(size);
  std::string data;
  data.reserve(size);
  char buffer[64 * 1024];
  for (;;) {
    size_t room = sizeof buffer;
    if (bound) room = std::min<uint64_t>(room, *bound + 1 - data.size());
    ssize_t n = platform::retry_eintr([&] { return ::read(fd.get(), buffer, room); });
    if (n < 0) return std::unexpected(errno_text("read", target.path));
    if (n == 0) return data;
    data.append(buffer, static_cast<size_t>(n));
    if (bound && data.size() > *bound) {
      if (::fstat(fd.get(), &st) != 0) return too_large(data.size());
      return too_large(std::max<uint64_t>(st.st_size, data.size()));
    }
  }
}

// A whole-file write's temporary file is ".<name>.quenfold-XXXXXX": hidden,
// and marked as ours, so a sweep never takes a file of the merchant's.
constexpr std::string_view kTempMark = ".quenfold-";
constexpr size_t kTempLetters = 6;
// A temporary file this old belongs to a write that was cut off; a younger
// one may belong to a write still going.
constexpr auto kStaleAfter = std::chrono::minutes(1);

// Whether `file` is the temporary file of a write of `name` (of any name
// when `name` is empty).
bool is_write_temp(std::string_view file, std::string_view name) {
  size_t tail = kTempMark.size() + kTempLetters;
  if (!file.starts_with('.') || file.size() < 2 + tail) return false;
  std::string_view base = file.substr(1, file.size() - 1 - tail);
  std::string_view mark = file.substr(file.size() - tail, kTempMark.size());
  std::string_view letters = file.substr(file.size() - kTempLetters);
  return mark == kTempMark && (name.empty() || base == name) &&
         std::all_of(letters.begin(), letters.end(), [](char c) { return g_ascii_isalnum(c); });
}

// Removes from the folder `dir_fd` the temporary files of writes of `name`
// (empty: of any name) that were cut off, and hands each subfolder's name
// to `on_folder` when given.
void remove_stale_temps_at(int dir_fd, std::string_view name,
                           const std::function<void(const char*)>& on_folder = {}) {
  int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  auto stale_before = std::chrono::system_clock::now() - kStaleAfter;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view file = entry->d_name;
    if (file == "." || file == "..") continue;
    bool temp = is_write_temp(file, name);
    bool maybe_folder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
    if (!temp && !(on_folder && maybe_folder)) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && on_folder) on_folder(entry->d_name);
    auto changed = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    if (temp && S_ISREG(st.st_mode) && changed < stale_before) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// ".<name>.quenfold-XXXXXX", made new in `dir_fd` (never through a link).
std::expected<std::pair<int, std::string>, int> make_temp_at(int dir_fd, const std::string& name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = "." + name + std::string(kTempMark);
    for (size_t i = 0; i < kTempLetters; ++i)
      temp += kLetters[g_random_int_range(0, sizeof kLetters - 1)];
    int fd = platform::retry_eintr([&] {
      return ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    });
    if (fd >= 0) return std::pair{fd, temp};
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// A whole-file write goes to a temporary file beside the target, then over
// it in one rename, so a crash never leaves half a file.
// With `mode` the file gets it, whatever it had; without, it keeps its old
// mode, and a new file gets 0644.
std::expected<void, std::string> replace_file(const Target& target, std::string_view data,
                                              std::optional<mode_t> mode) {
  auto parent = target.parent();
  if (!parent) return std::unexpected(target.failure(parent.error(), "create"));
  int dir_fd = parent->first.get();
  const std::string& name = parent->second;
  // What a cut-off write of this file left beside it.
  remove_stale_temps_at(dir_fd, name);
  auto temp = make_temp_at(dir_fd, name);
  if (!temp) return std::unexpected(target.failure({temp.error()}, "create"));
  auto [fd, temp_name] = *temp;
  struct stat old;
  if (mode)
    ::fchmod(fd, *mode);
  else if (::fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    ::fchmod(fd, old.st_mode & 07777);
  else
    ::fchmod(fd, 0644);
  bool ok = platform::write_all(fd, data) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok || ::renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) != 0) {
    if (ok) saved = errno;
    ::unlinkat(dir_fd, temp_name.c_str(), 0);
    return std::unexpected(target.failure({saved}, "write"));
  }
  return {};
}

std::expected<void, std::string> append_file(const Target& target, std::string_view data,
                                             bool create, mode_t new_mode) {
  platform::UniqueFd fd = QUENFOLD_TRY(
      open_regular(target, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), "open", new_mode));
  struct stat before;
  const bool sized = ::fstat(fd.get(), &before) == 0;
  if (!platform::write_all(fd.get(), data)) {
    // The part a full disk took is taken back, so writing it again never doubles it.
    const int saved = errno;
    const int cut = sized ? ::ftruncate(fd.get(), before.st_size) : 0;
    static_cast<void>(cut);
    errno = saved;
    return std::unexpected(errno_text("write", target.path));
  }
  return {};
}

// A copy keeps the source's mode, as a copy by path would.
std::expected<void, std::string> copy_file(const Target& from, const Target& to) {
  struct stat st;
  platform::UniqueFd source = QUENFOLD_TRY(open_regular(from, O_RDONLY, "copy", 0, &st));
  platform::UniqueFd target =
      QUENFOLD_TRY(open_regular(to, O_WRONLY | O_CREAT | O_TRUNC, "copy", st.st_mode & 07777));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = platform::retry_eintr([&] { return ::read(source.get(), buffer, sizeof buffer); });
    if (n < 0) return std::unexpected(errno_text("copy", from.path));
    if (n == 0) break;
    if (!platform::write_all(target.get(), std::string_view(buffer, static_cast<size_t>(n))))
      return std::unexpected(errno_text("copy", to.path));
  }
  ::fchmod(target.get(), st.st_mode & 07777);
  return {};
}

// What a read of `fd`, a regular file, can still give.
uint64_t left_to_read(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return 0;
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at >= st.st_size) return 0;
  return static_cast<uint64_t>(st.st_size - at);
}

struct OpenFile : Resources::Resource {
  explicit OpenFile(int f) : fd(f) {}
  ~OpenFile() override { ::close(fd); }
  int fd;
  std::mutex mutex;
};

struct LineReader : Resources::Resource {
  explicit LineReader(FILE* f) : file(f) {}
  ~LineReader() override {
    std::free(line);
    std::fclose(file);
  }
  FILE* file;
  char* line = nullptr;
  size_t capacity = 0;
  std::mutex mutex;
};

// The handles the page opened, so a new page in the main window cannot reach
// the old page's files.
std::mutex handles_mutex;
std::set<uint32_t> page_handles;

uint32_t add_page_handle(std::shared_ptr<Resources::Resource> handle) {
  std::lock_guard lock(handles_mutex);
  uint32_t rid = resources().add(std::move(handle));
  page_handles.insert(rid);
  return rid;
}

class FsPlugin : public std::enable_shared_from_this<FsPlugin> {
 public:
  FsPlugin(std::shared_ptr<const PermissionChecker> checker, const Folders& folders)
      : checker_(std::move(checker)), private_roots_{folders.app_data, folders.app_config} {
    auto resource = resolve_existing(folders.resource);
    resource_ = resource ? *resource : folders.resource;
  }

  void handle(const std::string& command, Call call) {
    auto scope = checker_->authorize(call.name, call.window);
    if (!scope) {
      call.resolver.reject(scope.error());
      return;
    }
    // File work never blocks the window. The job holds the plug-in: a write
    // still running when the bridge goes (the program ending) must not find
    // it freed.
    boost::asio::post(
        Runtime::get().blocking_pool(),
        [self = shared_from_this(), command, call = std::move(call), scope = std::move(*scope)] {
          call.resolver.settle(guard_args(call, [&] { return self->run(command, call, scope); }));
        });
  }

 private:
  // The checked path under `key`, held beneath its grant's folder; writes
  // under $RESOURCE refused.
  std::expected<Target, std::string> target_arg(const Call& call, const CallScope& scope,
                                                const char* key, bool writes) const {
    std::string path = QUENFOLD_TRY(string_arg(call, key));
    CallScope::PlacedPath placed = QUENFOLD_TRY(scope.place_path(path));
    const std::string& checked = placed.resolved;
    if (writes && (checked == resource_ || checked.starts_with(resource_ + "/")))
      return std::unexpected(fmt::format("forbidden path: {}", path));
    return hold(path, placed);
  }

  // Files in the app's own folders (the stores, the session) are the user's
  // alone, also those an earlier version wrote; elsewhere they are made as
  // any editor makes them.
  std::optional<mode_t> private_mode(const std::string& path) const {
    for (const auto& root : private_roots_) {
      if (path.starts_with(root + "/")) return 0600;
    }
    return std::nullopt;
  }

  template <class T>
  std::expected<std::shared_ptr<T>, std::string> handle_arg(const json& args) const {
    auto rid = common::decode_u32(member(args, "rid"));
    if (!rid) return std::unexpected(fmt::format("invalid args `rid`: {}", rid.error()));
    auto found = std::dynamic_pointer_cast<T>(resources().get(*rid));
    if (!found) return std::unexpected("resource id is invalid");
    return found;
  }

  Result run(const std::string& command, const Call& call, const CallScope& scope) {
    const json& args = *QUENFOLD_TRY(object_args(call));
    static const std::set<std::string> writers = {
        "write_file", "write_text_file", "mkdir", "remove", "create", "truncate", "copy_file"};
    const bool needs_path = command != "rename" && command != "copy_file" && command != "read" &&
                            command != "write" && command != "seek" && command != "fstat" &&
                            command != "ftruncate" && command != "unwatch" &&
                            command != "read_text_file_lines_next";
    std::optional<Target> held;
    if (needs_path) {
      bool writes =
          writers.contains(command) ||
          (command == "open" && (args.value("write", false) || args.value("append", false) ||
                                 args.value("create", false) || args.value("truncate", false) ||
                                 args.value("createNew", false)));
      held = QUENFOLD_TRY(target_arg(call, scope, "path", writes));
    }
    const std::string path = held ? held->path : std::string();
    if (command == "read_file" || command == "read_text_file") {
      auto bound = common::decode_optional_i64(member(args, "maxBytes"));
      if (!bound) return std::unexpected(fmt::format("invalid args `maxBytes`: {}", bound.error()));
      if (*bound && **bound < 0) return std::unexpected("invalid args `maxBytes`: below 0");
      std::string data =
          QUENFOLD_TRY(read_whole(*held, bound->transform([](int64_t n) { return uint64_t(n); })));
      return command == "read_file" ? json(common::encode_base64(data)) : json(data);
    }
    if (command == "write_file" || command == "write_text_file") {
      std::string bytes = QUENFOLD_TRY(command == "write_file" ? bytes_arg(call, "data")
                                                               : string_arg(call, "data"));
      QUENFOLD_TRY(args.value("append", false)
                       ? append_file(*held, bytes, args.value("create", true),
                                     private_mode(path).value_or(0644))
                       : replace_file(*held, bytes, private_mode(path)));
      return nullptr;
    }
    if (command == "exists") {
      auto fd = held->open(O_PATH | O_NOFOLLOW);
      if (!fd && (fd.error().code == EXDEV))
        return std::unexpected(held->failure(fd.error(), "stat"));
      return fd.has_value();
    }
    if (command == "stat" || command == "lstat") {
      // The checked path is already resolved through links, so both answer
      // for the entry the page may touch.
      auto fd = held->open(O_PATH);
      struct stat st;
      if (!fd) return std::unexpected(held->failure(fd.error(), "stat"));
      if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno_text("stat", path));
      return stat_json(st);
    }
    if (command == "mkdir") {
      if (args.value("recursive", false)) {
        if (auto made = held->folder->make_folders(held->relative, 0755); !made)
          return std::unexpected(held->failure(made.error(), "create directory"));
        return nullptr;
      }
      auto parent = held->parent();
      if (!parent) return std::unexpected(held->failure(parent.error(), "create directory"));
      if (::mkdirat(parent->first.get(), parent->second.c_str(), 0755) != 0)
        return std::unexpected(held->failure(platform::last_os_error(), "create directory"));
      return nullptr;
    }
    if (command == "read_dir") {
      auto fd = held->open(O_RDONLY | O_DIRECTORY);
      if (!fd) return std::unexpected(held->failure(fd.error(), "read directory"));
      DIR* listing = ::fdopendir(fd->get());
      if (!listing) return std::unexpected(errno_text("read directory", path));
      int dir_fd = fd->release();
      json entries = json::array();
      std::optional<std::string> failed;
      errno = 0;
      while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          failed = errno_text("stat", path + "/" + name);
          break;
        }
        json item = stat_json(st);
        item["name"] = std::move(name);
        entries.push_back(std::move(item));
        errno = 0;
      }
      if (!failed && errno != 0) failed = errno_text("read directory", path);
      ::closedir(listing);
      if (failed) return std::unexpected(*failed);
      return entries;
    }
    if (command == "remove") {
      auto parent = held->parent();
      if (!parent) return std::unexpected(held->failure(parent.error(), "remove"));
      int dir_fd = parent->first.get();
      const char* name = parent->second.c_str();
      if (args.value("recursive", false)) {
        auto removed = platform::remove_tree_at(dir_fd, parent->second);
        if (!removed && removed.error().code != ENOENT)
          return std::unexpected(held->failure(removed.error(), "remove"));
        return nullptr;
      }
      // A file or link itself, or an empty folder.
      if (::unlinkat(dir_fd, name, 0) != 0 &&
          (errno != EISDIR || ::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0))
        return std::unexpected(held->failure(platform::last_os_error(), "remove"));
      return nullptr;
    }
    if (command == "rename" || command == "copy_file") {
      const char* from_key = command == "rename" ? "oldPath" : "fromPath";
      const char* to_key = command == "rename" ? "newPath" : "toPath";
      Target from = QUENFOLD_TRY(target_arg(call, scope, from_key, command == "rename"));
      Target to = QUENFOLD_TRY(target_arg(call, scope, to_key, true));
      if (command == "copy_file") {
        QUENFOLD_TRY(copy_file(from, to));
        return nullptr;
      }
      auto source = from.parent();
      if (!source) return std::unexpected(from.failure(source.error(), "rename"));
      auto target = to.parent();
      if (!target) return std::unexpected(to.failure(target.error(), "rename"));
      if (::renameat(source->first.get(), source->second.c_str(), target->first.get(),
                     target->second.c_str()) != 0)
        return std::unexpected(from.failure(platform::last_os_error(), "rename"));
      return nullptr;
    }
    if (command == "truncate") {
      int64_t length = QUENFOLD_TRY(common::decode_i64(args.value("len", json(0))));
      platform::UniqueFd fd = QUENFOLD_TRY(open_regular(*held, O_WRONLY, "truncate"));
      if (::ftruncate(fd.get(), length) != 0) return std::unexpected(errno_text("truncate", path));
      return nullptr;
    }
    if (command == "open" || command == "create") {
      bool write = command == "create" || args.value("write", false);
      bool append = args.value("append", false);
      bool read = args.value("read", command == "open" && !write && !append);
      int flags = read && (write || append) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY;
      if (append) flags |= O_APPEND;
      if (command == "create" || args.value("create", false)) flags |= O_CREAT;
      if (command == "create" || args.value("truncate", false)) flags |= O_TRUNC;
      if (args.value("createNew", false)) flags |= O_CREAT | O_EXCL;
      platform::UniqueFd fd =
          QUENFOLD_TRY(open_regular(*held, flags, "open", private_mode(path).value_or(0644)));
      return add_page_handle(std::make_shared<OpenFile>(fd.release()));
    }
    if (command == "read_text_file_lines") {
      platform::UniqueFd fd = QUENFOLD_TRY(open_regular(*held, O_RDONLY, "open"));
      FILE* file = ::fdopen(fd.get(), "r");
      if (!file) return std::unexpected(errno_text("open", path));
      fd.release();
      return add_page_handle(std::make_shared<LineReader>(file));
    }
    if (command == "read_text_file_lines_next") {
      std::shared_ptr<LineReader> reader = QUENFOLD_TRY(handle_arg<LineReader>(args));
      LineReader& lines = *reader;
      std::lock_guard lock(lines.mutex);
      ssize_t n = ::getline(&lines.line, &lines.capacity, lines.file);
      if (n < 0) return nullptr;
      std::string_view line(lines.line, static_cast<size_t>(n));
      if (line.ends_with('\n')) line.remove_suffix(1);
      return std::string(line);
    }
    if (command == "read" || command == "write" || command == "seek" || command == "fstat" ||
        command == "ftruncate") {
      std::shared_ptr<OpenFile> file = QUENFOLD_TRY(handle_arg<OpenFile>(args));
      std::lock_guard lock(file->mutex);
      int fd = file->fd;
      if (command == "read") {
        uint32_t length = QUENFOLD_TRY(common::decode_u32(member(args, "len")));
        // Never more room than the file still holds, whatever the page asks.
        std::string buffer(std::min<uint64_t>(length, left_to_read(fd)), '\0');
        ssize_t n = platform::retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (n < 0) return std::unexpected(errno_text("read", "file"));
        buffer.resize(static_cast<size_t>(n));
        return common::encode_base64(buffer);
      }
      if (command == "write") {
        std::string bytes = QUENFOLD_TRY(bytes_arg(call, "data"));
        if (!platform::write_all(fd, bytes)) return std::unexpected(errno_text("write", "file"));
        return bytes.size();
      }
      if (command == "seek") {
        int64_t offset = QUENFOLD_TRY(common::decode_i64(args.value("offset", json(0))));
        std::string whence = args.value("whence", "start");
        int w = whence == "current" ? SEEK_CUR : whence == "end" ? SEEK_END : SEEK_SET;
        off_t at = ::lseek(fd, offset, w);
        if (at < 0) return std::unexpected(errno_text("seek", "file"));
        return at;
      }
      if (command == "fstat") {
        struct stat st;
        if (::fstat(fd, &st) != 0) return std::unexpected(errno_text("stat", "file"));
        return stat_json(st);
      }
      int64_t length = QUENFOLD_TRY(common::decode_i64(args.value("len", json(0))));
      if (::ftruncate(fd, length) != 0) return std::unexpected(errno_text("truncate", "file"));
      return nullptr;
    }
    if (command == "watch" || command == "unwatch")
      return std::unexpected(fmt::format("{} is not available in this build", command));
    return std::unexpected(fmt::format("Command {} not allowed by ACL", call.name));
  }

  std::shared_ptr<const PermissionChecker> checker_;
  std::string resource_;
  std::vector<std::string> private_roots_;
};

}  // namespace

namespace {

// Folder levels the start-up sweep goes down: the app's files lie a few
// levels deep, a review browser's profile much deeper.
constexpr int kSweepDepth = 4;

void sweep_folder(int dir_fd, int depth) {
  remove_stale_temps_at(dir_fd, "", [dir_fd, depth](const char* folder) {
    if (depth >= kSweepDepth) return;
    int below = ::openat(dir_fd, folder, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (below < 0) return;
    sweep_folder(below, depth + 1);
    ::close(below);
  });
}

}  // namespace

void remove_stale_write_files(const std::filesystem::path& folder) {
  int top = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  sweep_folder(top, 1);
  ::close(top);
}

void close_fs_handles() {
  std::set<uint32_t> all;
  {
    std::lock_guard lock(handles_mutex);
    all.swap(page_handles);
  }
  for (uint32_t rid : all) resources().close(rid);
}

void install_fs_plugin(Bridge& bridge, std::shared_ptr<const PermissionChecker> checker,
                       const Folders& folders) {
  auto plugin = std::make_shared<FsPlugin>(std::move(checker), folders);
  bridge.add_plugin("fs", [plugin](const std::string& command, Call call) {
    plugin->handle(command, std::move(call));
  });
}

}  // namespace quenfold::shell
