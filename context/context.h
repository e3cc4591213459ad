#pragma once

#include <expected>
#include <memory>
#include <string>

#include "context/app_config.h"
#include "context/asset_store.h"
#include "context/grants.h"

namespace quenfold::context {

// Everything the shell is built from at start-up.
struct Context {
  MainWindowConfig main_window;
  std::unique_ptr<const AssetStore> assets;
  PermissionGrants grants;
};

// Assembles the context; takes ownership of the store.
std::expected<Context, std::string> generate_context(std::unique_ptr<const AssetStore> assets);

// Runs generate_context on a thread with an 8 MiB stack and waits for it.
// A failure to start the thread is fatal; so is a failure inside it.
Context build_context_on_thread(std::unique_ptr<const AssetStore> assets);

}  // namespace quenfold::context
