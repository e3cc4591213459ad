// The secrets plug-in: protects and unprotects the tokens the page stores.
#include <fmt/core.h>

#include <boost/asio/post.hpp>

#include "src/platform/token_protector.h"
#include "src/shell/plugins.h"
#include "src/shell/runtime.h"

namespace quenfold::shell {

void install_secrets_plugin(Bridge& bridge, platform::TokenProtector& protector) {
  bridge.add_plugin("secrets", [&protector](const std::string& command, Call call) {
    if (command != "protect" && command != "unprotect")
      return call.resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
    auto value = string_arg(call, command == "protect" ? "text" : "data");
    if (!value) return call.resolver.reject(value.error());
    // The key may come from the Secret Service over D-Bus: off the window's thread.
    boost::asio::post(Runtime::get().blocking_pool(),
                      [&protector, command, value = std::move(*value), call = std::move(call)] {
                        auto result = command == "protect" ? protector.protect(value)
                                                           : protector.unprotect(value);
                        if (result)
                          call.resolver.resolve(*result);
                        else
                          call.resolver.reject(result.error());
                      });
  });
}

}  // namespace quenfold::shell
