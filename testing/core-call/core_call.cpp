// Runs one command of the core's command table, for tests outside the core
// (the interface's fake core and model tests): the real command body under
// the HOME and PATH given on the command line.
//
//   core-call HOME PATH COMMAND [ARGS_JSON]
//
// Prints the answer's JSON on stdout and exits 0, or prints the error text
// on stderr and exits 1. Only the commands that need no window are served.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "src/main/command_table.h"
#include "src/shell/call.h"

namespace {

bool served(std::string_view name) {
  return name == "tool_path" || name.starts_with("git_") || name.starts_with("gh_") ||
         name.starts_with("wrangler_");
}

int finish(int code) {
  fflush(stdout);
  fflush(stderr);
  // The run time's threads are still parked: leave without static teardown.
  std::quick_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: core-call HOME PATH COMMAND [ARGS_JSON]\n");
    return 2;
  }
  const std::string name = argv[3];
  if (!served(name)) {
    fprintf(stderr, "core-call: %s is not a tool command\n", name.c_str());
    return 2;
  }
  nlohmann::json args = nlohmann::json::parse(argc == 5 ? argv[4] : "{}", nullptr, false);
  if (!args.is_object()) {
    fprintf(stderr, "core-call: the arguments are not a JSON object\n");
    return 2;
  }
  setenv("HOME", argv[1], 1);
  setenv("PATH", argv[2], 1);

  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = answer->get_future();
  quenfold::shell::Call call;
  call.name = name;
  call.args = std::move(args);
  call.window = "main";
  call.resolver = quenfold::shell::Resolver([answer](bool ok, std::string text) {
    answer->set_value({ok, std::move(text)});
  });
  if (!quenfold::app::invoke_handler(std::move(call))) {
    fprintf(stderr, "Command %s not found\n", name.c_str());
    return finish(1);
  }
  auto [ok, text] = future.get();
  fprintf(ok ? stdout : stderr, "%s\n", text.c_str());
  return finish(ok ? 0 : 1);
}
