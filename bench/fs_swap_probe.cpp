// Whole-file writes through the file-system plug-in while another thread
// keeps swapping a folder of the workspace for a link to a folder outside
// it, as a local process could. Prints how many accepted writes landed
// outside; the only right figure is 0.
// Run: `make bench`, or build/test/bench/fs_swap_probe [writes].

#include <fmt/core.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "context/grants.h"
#include "src/shell/plugins.h"
#include "support/temp_home.h"

namespace {

using namespace quenfold;
namespace fs = std::filesystem;

bool write_through_plugin(shell::Bridge& bridge, const std::string& path) {
  std::promise<bool> answered;
  shell::Call call;
  call.name = "plugin:fs|write_text_file";
  call.args = nlohmann::json{{"path", path}, {"data", "note"}};
  call.window = "main";
  call.resolver = shell::Resolver([&answered](bool ok, std::string) { answered.set_value(ok); });
  bridge.dispatch(std::move(call));
  return answered.get_future().get();
}

size_t files_below(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int writes = argc > 1 ? std::stoi(argv[1]) : 2000;
  shell::Folders folders = shell::Folders::from_environment();
  const std::string site = folders.home + "/Quenfold Studio/site";
  const std::string notes = site + "/notes";
  const std::string outside = folders.home + "/outside";
  fs::create_directories(notes);
  fs::create_directories(outside);

  auto grants = context::builtin_grants();
  auto checker = shell::PermissionChecker::build(*grants, folders);
  if (!grants || !checker) {
    fmt::print(stderr, "the built-in grants do not load\n");
    return 1;
  }
  auto shared = std::make_shared<const shell::PermissionChecker>(std::move(*checker));
  shell::Bridge bridge(nullptr);
  bridge.set_plugin_gate(shell::permission_gate(shared));
  shell::install_fs_plugin(bridge, shared, folders);

  std::atomic<bool> done = false;
  std::atomic<long> swaps = 0;
  std::thread swapper([&] {
    const std::string aside = site + "/notes.real";
    std::error_code ignored;
    while (!done) {
      fs::rename(notes, aside, ignored);
      fs::create_symlink(outside, notes, ignored);
      std::this_thread::yield();
      fs::remove(notes, ignored);
      fs::rename(aside, notes, ignored);
      // Most of the time the folder is itself, so most writes are accepted.
      for (int i = 0; i < 20; ++i) std::this_thread::yield();
      ++swaps;
    }
  });
  int accepted = 0;
  for (int i = 0; i < writes; ++i)
    accepted += write_through_plugin(bridge, fmt::format("{}/n{}.json", notes, i));
  done = true;
  swapper.join();

  size_t escaped = files_below(outside);
  fmt::print(
      "fs swap probe: {} of {} accepted writes landed outside the workspace ({} refused, {} "
      "swaps)\n",
      escaped, accepted, writes - accepted, swaps.load());
  std::error_code ignored;
  fs::remove_all(folders.home, ignored);
  return escaped == 0 ? 0 : 1;
}
