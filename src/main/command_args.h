#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/claude/run_request.h"
#include "src/common/json_decode.h"
#include "src/iterate/clip.h"
#include "src/shell/call.h"

namespace quenfold::app {

template <class T>
using Arg = common::Decoded<T>;

// Reads one call's named arguments with the bridge's failure texts:
// "command {} missing required key {}", "invalid args `{}` for command `{}`:
// {}", and the text for a bytes payload. Path arguments ("dir", "path",
// "cwd") holding a NUL character are refused as invalid.
class CommandArgs {
 public:
  explicit CommandArgs(const shell::Call& call) : call_(call) {}

  Arg<std::string> text(std::string_view key) const;
  Arg<std::optional<std::string>> optional_text(std::string_view key) const;
  Arg<uint32_t> u32(std::string_view key) const;
  Arg<uint16_t> u16(std::string_view key) const;
  Arg<std::optional<int64_t>> optional_i64(std::string_view key) const;
  Arg<bool> boolean(std::string_view key) const;
  Arg<std::optional<iterate::Clip>> optional_clip(std::string_view key) const;
  Arg<claude::RunRequest> run_request(std::string_view key) const;
  Arg<shell::Channel> channel(std::string_view key) const;

  const shell::Call& call() const { return call_; }

 private:
  // The value at `key`: nullptr when absent and `optional`, else an error.
  Arg<const nlohmann::json*> lookup(std::string_view key, bool optional) const;
  template <class T>
  Arg<T> read(std::string_view key, bool optional,
              common::Decoded<T> (*decode)(const nlohmann::json&)) const;
  std::string invalid(std::string_view key, const std::string& reason) const;

  const shell::Call& call_;
};

// Returns the argument's failure from the enclosing function when it failed.
#define QUENFOLD_ARG(var, expr)                              \
  auto var##_arg = (expr);                                   \
  if (!var##_arg) return std::unexpected(var##_arg.error()); \
  [[maybe_unused]] auto var = std::move(*var##_arg)

}  // namespace quenfold::app
