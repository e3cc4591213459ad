#include <fcntl.h>
#include <fmt/core.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "src/common/base64.h"
#include "src/common/json_decode.h"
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

std::expected<std::string, std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno_text("open", path));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(errno_text("read", path));
  return data;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A whole-file write goes to a temporary file beside the target, then over
// it in one rename, so a crash never leaves half a file.
// With `mode` the file gets it, whatever it had; without, it keeps its old
// mode, and a new file gets 0644.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view data,
                                              std::optional<mode_t> mode) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("create", path));
  struct stat old;
  if (mode)
    ::fchmod(fd, *mode);
  else if (::stat(path.c_str(), &old) == 0)
    ::fchmod(fd, old.st_mode & 07777);
  else
    ::fchmod(fd, 0644);
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (ok) saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return std::unexpected(errno_text("write", path));
  }
  return {};
}

std::expected<void, std::string> append_file(const std::string& path, std::string_view data,
                                             bool create, mode_t new_mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), new_mode);
  if (fd < 0) return std::unexpected(errno_text("open", path));
  bool ok = write_all(fd, data);
  int saved = errno;
  ::close(fd);
  errno = saved;
  if (!ok) return std::unexpected(errno_text("write", path));
  return {};
}

// What a read of `fd` can still give: the rest of a regular file, one
// chunk of anything else (a pipe, a device).
uint64_t left_to_read(int fd) {
  constexpr uint64_t kChunk = 64 * 1024;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kChunk;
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
  std::ifstream in;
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

class FsPlugin {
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
    // File work never blocks the window.
    boost::asio::post(Runtime::get().blocking_pool(), [this, command, call = std::move(call),
                                                       scope = std::move(*scope)] {
      call.resolver.settle(guard_args(call, [&] { return run(command, call, scope); }));
    });
  }

 private:
  // The checked, resolved path under `key`; writes under $RESOURCE refused.
  std::expected<std::string, std::string> path_arg(const Call& call, const CallScope& scope,
                                                   const char* key, bool writes) const {
    auto path = string_arg(call, key);
    if (!path) return path;
    auto checked = scope.check_path(*path);
    if (!checked) return checked;
    if (writes && (*checked == resource_ || checked->starts_with(resource_ + "/")))
      return std::unexpected(fmt::format("forbidden path: {}", *path));
    return checked;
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
    auto args_or = object_args(call);
    if (!args_or) return std::unexpected(args_or.error());
    const json& args = **args_or;
    static const std::set<std::string> writers = {
        "write_file", "write_text_file", "mkdir", "remove", "create", "truncate", "copy_file"};
    const bool needs_path = command != "rename" && command != "copy_file" && command != "read" &&
                            command != "write" && command != "seek" && command != "fstat" &&
                            command != "ftruncate" && command != "unwatch" &&
                            command != "read_text_file_lines_next";
    std::string path;
    if (needs_path) {
      bool writes =
          writers.contains(command) ||
          (command == "open" && (args.value("write", false) || args.value("append", false) ||
                                 args.value("create", false) || args.value("truncate", false) ||
                                 args.value("createNew", false)));
      auto checked = path_arg(call, scope, "path", writes);
      if (!checked) return std::unexpected(checked.error());
      path = *checked;
    }
    if (command == "read_file" || command == "read_text_file") {
      auto data = read_whole(path);
      if (!data) return std::unexpected(data.error());
      return command == "read_file" ? json(common::encode_base64(*data)) : json(*data);
    }
    if (command == "write_file" || command == "write_text_file") {
      auto data = command == "write_file" ? bytes_arg(call, "data") : string_arg(call, "data");
      if (!data) return std::unexpected(data.error());
      const std::string& bytes = *data;
      auto done = args.value("append", false) ? append_file(path, bytes, args.value("create", true),
                                                            private_mode(path).value_or(0644))
                                              : replace_file(path, bytes, private_mode(path));
      if (!done) return std::unexpected(done.error());
      return nullptr;
    }
    if (command == "exists") {
      struct stat st;
      return ::lstat(path.c_str(), &st) == 0;
    }
    if (command == "stat" || command == "lstat") {
      // The checked path is already resolved through links, so both answer
      // for the entry the page may touch.
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno_text("stat", path));
      return stat_json(st);
    }
    if (command == "mkdir") {
      std::error_code error;
      if (args.value("recursive", false)) {
        fs::create_directories(path, error);
      } else if (::mkdir(path.c_str(), 0755) != 0) {
        return std::unexpected(errno_text("create directory", path));
      }
      if (error)
        return std::unexpected(
            fmt::format("failed to create directory {}: {}", path, error.message()));
      return nullptr;
    }
    if (command == "read_dir") {
      json entries = json::array();
      std::error_code error;
      for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::string child = it->path().string();
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) return std::unexpected(errno_text("stat", child));
        json entry = stat_json(st);
        entry["name"] = it->path().filename().string();
        entries.push_back(std::move(entry));
      }
      if (error)
        return std::unexpected(
            fmt::format("failed to read directory {}: {}", path, error.message()));
      return entries;
    }
    if (command == "remove") {
      std::error_code error;
      if (args.value("recursive", false))
        fs::remove_all(path, error);
      else if (!fs::remove(path, error) && !error)
        return std::unexpected(fmt::format("failed to remove {}: No such file or directory", path));
      if (error)
        return std::unexpected(fmt::format("failed to remove {}: {}", path, error.message()));
      return nullptr;
    }
    if (command == "rename" || command == "copy_file") {
      const char* from_key = command == "rename" ? "oldPath" : "fromPath";
      const char* to_key = command == "rename" ? "newPath" : "toPath";
      auto from = path_arg(call, scope, from_key, command == "rename");
      if (!from) return std::unexpected(from.error());
      auto to = path_arg(call, scope, to_key, true);
      if (!to) return std::unexpected(to.error());
      std::error_code error;
      if (command == "rename")
        fs::rename(*from, *to, error);
      else
        fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, error);
      if (error)
        return std::unexpected(fmt::format("failed to {} {}: {}",
                                           command == "rename" ? "rename" : "copy", *from,
                                           error.message()));
      return nullptr;
    }
    if (command == "truncate") {
      auto length = common::decode_i64(args.value("len", json(0)));
      if (!length) return std::unexpected(length.error());
      if (::truncate(path.c_str(), *length) != 0)
        return std::unexpected(errno_text("truncate", path));
      return nullptr;
    }
    if (command == "open" || command == "create") {
      bool write = command == "create" || args.value("write", false);
      bool append = args.value("append", false);
      bool read = args.value("read", command == "open" && !write && !append);
      int flags = O_CLOEXEC | (read && (write || append) ? O_RDWR
                               : (write || append)       ? O_WRONLY
                                                         : O_RDONLY);
      if (append) flags |= O_APPEND;
      if (command == "create" || args.value("create", false)) flags |= O_CREAT;
      if (command == "create" || args.value("truncate", false)) flags |= O_TRUNC;
      if (args.value("createNew", false)) flags |= O_CREAT | O_EXCL;
      int fd = ::open(path.c_str(), flags, private_mode(path).value_or(0644));
      if (fd < 0) return std::unexpected(errno_text("open", path));
      return add_page_handle(std::make_shared<OpenFile>(fd));
    }
    if (command == "read_text_file_lines") {
      auto reader = std::make_shared<LineReader>();
      reader->in.open(path);
      if (!reader->in) return std::unexpected(errno_text("open", path));
      return add_page_handle(reader);
    }
    if (command == "read_text_file_lines_next") {
      auto reader = handle_arg<LineReader>(args);
      if (!reader) return std::unexpected(reader.error());
      std::string line;
      if (!std::getline((*reader)->in, line)) return nullptr;
      return line;
    }
    if (command == "read" || command == "write" || command == "seek" || command == "fstat" ||
        command == "ftruncate") {
      auto file = handle_arg<OpenFile>(args);
      if (!file) return std::unexpected(file.error());
      std::lock_guard lock((*file)->mutex);
      int fd = (*file)->fd;
      if (command == "read") {
        auto length = common::decode_u32(member(args, "len"));
        if (!length) return std::unexpected(length.error());
        // Never more room than the file still holds, whatever the page asks.
        std::string buffer(std::min<uint64_t>(*length, left_to_read(fd)), '\0');
        ssize_t n;
        do n = ::read(fd, buffer.data(), buffer.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(errno_text("read", "file"));
        buffer.resize(static_cast<size_t>(n));
        return common::encode_base64(buffer);
      }
      if (command == "write") {
        auto bytes = bytes_arg(call, "data");
        if (!bytes) return std::unexpected(bytes.error());
        if (!write_all(fd, *bytes)) return std::unexpected(errno_text("write", "file"));
        return bytes->size();
      }
      if (command == "seek") {
        auto offset = common::decode_i64(args.value("offset", json(0)));
        if (!offset) return std::unexpected(offset.error());
        std::string whence = args.value("whence", "start");
        int w = whence == "current" ? SEEK_CUR : whence == "end" ? SEEK_END : SEEK_SET;
        off_t at = ::lseek(fd, *offset, w);
        if (at < 0) return std::unexpected(errno_text("seek", "file"));
        return at;
      }
      if (command == "fstat") {
        struct stat st;
        if (::fstat(fd, &st) != 0) return std::unexpected(errno_text("stat", "file"));
        return stat_json(st);
      }
      auto length = common::decode_i64(args.value("len", json(0)));
      if (!length) return std::unexpected(length.error());
      if (::ftruncate(fd, *length) != 0) return std::unexpected(errno_text("truncate", "file"));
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

void remove_stale_write_files(const std::filesystem::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // "<name>.json.XXXXXX": a whole-file write that never reached its rename.
    std::string name = it->path().filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 7) continue;
    if (!std::string_view(name).substr(0, dot).ends_with(".json")) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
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
