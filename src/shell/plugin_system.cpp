// The small plug-ins about the machine and the application itself: os, app
// and process.
#include <fmt/core.h>
#include <glib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>

#include "context/app_config.h"
#include "src/common/json_decode.h"
#include "src/shell/plugins.h"

namespace quenfold::shell {

namespace {

using nlohmann::json;

std::string not_supported(const std::string& command) {
  return fmt::format("{} is not supported on this platform", command);
}

// Maps the kernel's spelling to one name per architecture: "amd64" becomes "x86_64" and "arm64"
// becomes "aarch64", while names such as "riscv64" pass through as they are.
std::string machine_arch() {
  struct utsname u;
  if (::uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  return m;
}

// Atomic because it may be set on one thread and read on another without a lock.
std::atomic<bool> restart_asked{false};

}  // namespace

void request_restart() { restart_asked = true; }
bool restart_requested() { return restart_asked; }

void install_os_plugin(Bridge& bridge) {
  bridge.add_plugin("os", [](const std::string& command, Call call) {
    if (command == "platform") return call.resolver.resolve("linux");
    if (command == "os_type") return call.resolver.resolve("linux");
    if (command == "arch") return call.resolver.resolve(machine_arch());
    if (command == "hostname") {
      // The zeroed buffer and the length of 255 keep the last byte zero, so a name that
      // gethostname cuts short is still terminated.
      char name[256] = {};
      if (::gethostname(name, sizeof name - 1) != 0) return call.resolver.resolve(nullptr);
      return call.resolver.resolve(std::string(name));
    }
    call.resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
  });
}

void install_app_plugin(Bridge& bridge) {
  bridge.add_plugin("app", [](const std::string& command, Call call) {
    if (command == "version") return call.resolver.resolve(std::string(context::kVersion));
    if (command == "name") return call.resolver.resolve(std::string(context::kProductName));
    if (command == "identifier") return call.resolver.resolve(std::string(context::kIdentifier));
    if (command == "shell_version") return call.resolver.resolve(std::string(context::kVersion));
    if (command == "supports_multiple_windows") return call.resolver.resolve(true);
    // There is no Dock here: showing or hiding its icon changes nothing.
    if (command == "set_dock_visibility") return call.resolver.resolve(nullptr);
    // These names get a different error from unknown ones, so the page can tell a platform gap
    // from a refused command.
    if (command == "bundle_type" || command == "register_listener" || command == "remove_listener")
      return call.resolver.reject(not_supported(command));
    call.resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
  });
}

// The handler keeps a reference to the application, which must therefore outlive the plug-in's
// registration.
void install_process_plugin(Bridge& bridge, Application& application) {
  bridge.add_plugin("process", [&application](const std::string& command, Call call) {
    if (command == "exit") {
      // No arguments, or an object without "code", means exit code 0. A code that does not decode
      // rejects the call and leaves the application running.
      auto code = call.args && call.args->is_object()
                      ? common::decode_i64(call.args->value("code", json(0)))
                      : std::expected<int64_t, std::string>(0);
      if (!code) return call.resolver.reject(fmt::format("invalid args `code`: {}", code.error()));
      // The answer goes out before quit, while the event loop is still there to carry it to the
      // page.
      call.resolver.resolve(nullptr);
      // Through the normal end of the event loop, so the exit hooks run.
      application.quit(static_cast<int>(*code));
      return;
    }
    if (command == "restart") {
      call.resolver.resolve(nullptr);
      // The flag is set before quit so that code running after the event loop can already read it
      // through restart_requested().
      request_restart();
      application.quit(0);
      return;
    }
    call.resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
  });
}

}  // namespace quenfold::shell
