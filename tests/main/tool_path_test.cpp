/*
 * Checks tool_path against a search path set to one temporary folder. The lookup succeeds either
 * way: it answers the full path as a JSON string when the program is there, and JSON null when it
 * is absent or its name is refused. Each test writes its files below a_ and names that folder
 * through set_path before asking.
 */
#include "src/main/tool_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/scoped_path.h"
#include "support/temp_dir.h"

namespace quenfold::app {
namespace {

using quenfold::testing::ScopedPath;
using quenfold::testing::TempDir;
using quenfold::testing::write_file;

constexpr mode_t kExecutable = 0755;

class ToolPath : public ::testing::Test {
 protected:
  void set_path(const std::string& value) { path_.set(value); }

  TempDir temp_;
  // Must stay below temp_: members are built in declaration order, and this initializer reads
  // temp_.
  std::filesystem::path a_ = temp_ / "a";

 private:
  ScopedPath path_;
};

TEST_F(ToolPath, AnswersThePathOrNull) {
  write_file(a_ / "tool", "", kExecutable);
  set_path(a_.string());
  auto found = tool_path("tool");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, nlohmann::json((a_ / "tool").string()));
  auto missing = tool_path("no-such-tool");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
}

TEST_F(ToolPath, SearchesOnlyBareAsciiNames) {
  // Each name is there as a program, so only the name check can refuse it.
  const std::string refused[] = {"ld.so", "a b", "sub/tool", ".hidden", "caf\u00e9", "tab\t"};
  for (const std::string& name : refused) write_file(a_ / name, "", kExecutable);
  write_file(a_ / "my-Tool_2", "", kExecutable);
  set_path(a_.string());
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    auto answer = tool_path(name);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
  }
  EXPECT_TRUE(tool_path("")->is_null());
  EXPECT_EQ(*tool_path("my-Tool_2"), nlohmann::json((a_ / "my-Tool_2").string()));
}

}  // namespace
}  // namespace quenfold::app
