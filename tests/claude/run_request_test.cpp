/*
 * Feeds JSON values to run_request_from_json and checks the result, which holds either a filled
 * RunRequest or an error text. One test covers the accepted shapes: an object read by key and an
 * array read by position. The other covers values that must be refused as a whole, with no partly
 * filled request.
 */
#include "src/claude/run_request.h"

#include <gtest/gtest.h>

namespace quenfold::claude {
namespace {

using nlohmann::json;

TEST(RunRequest, ReadsObjectsAndArrays) {
  auto empty = run_request_from_json(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, RunRequest{});

  // Null leaves resume unset, and a key that is not known is passed over. Keys match by exact
  // case, so "Prompt" with a number neither fails nor replaces "prompt".
  auto object = run_request_from_json(json{{"prompt", "go"},
                                           {"cwd", ""},
                                           {"allowedTools", {"Read", "Edit"}},
                                           {"chrome", true},
                                           {"resume", nullptr},
                                           {"model", "m"},
                                           {"extra", {{"any", 1}}},
                                           {"Prompt", 5}});
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->prompt, "go");
  ASSERT_TRUE(object->cwd.has_value());
  EXPECT_EQ(*object->cwd, "");  // present and empty is not absent
  EXPECT_EQ(object->allowed_tools, (std::vector<std::string>{"Read", "Edit"}));
  EXPECT_TRUE(object->chrome);
  EXPECT_FALSE(object->resume);
  EXPECT_EQ(object->model, "m");

  auto cwd_null = run_request_from_json(json{{"cwd", nullptr}});
  ASSERT_TRUE(cwd_null);
  EXPECT_FALSE(cwd_null->cwd);

  // A short array is enough: positions past its end keep their defaults.
  auto one = run_request_from_json(json::array({"only the prompt"}));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->prompt, "only the prompt");
  EXPECT_TRUE(one->allowed_tools.empty());

  // The position fixes the field here, so reordering the fields would break callers that send
  // arrays.
  auto nine = run_request_from_json(
      json{"p", "/w", json::array({"Bash"}), false, "r", "plan", "sys", "{}", "opus"});
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->permission_mode, "plan");
  EXPECT_EQ(nine->append_system_prompt, "sys");
  EXPECT_EQ(nine->mcp_config, "{}");
  EXPECT_EQ(nine->model, "opus");
}

TEST(RunRequest, RefusesWrongTypesWhole) {
  // Null is refused for prompt, allowedTools and chrome, although cwd and resume accept it.
  // Nothing is converted: "true" is no boolean, and one number among the tools refuses the whole
  // list.
  const json refused[] = {
      {{"prompt", nullptr}},
      {{"allowedTools", nullptr}},
      {{"chrome", nullptr}},
      {{"chrome", "true"}},
      {{"allowedTools", {"Read", 3}}},
      {{"cwd", 5}},
      json::array(
          {"p", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
      json::array({nullptr}),
  };
  for (const auto& value : refused) {
    EXPECT_FALSE(run_request_from_json(value)) << value.dump();
  }
  // A bare null is an error too, not an empty request.
  for (const json& value : {json("go"), json(3), json(nullptr), json(true)}) {
    auto r = run_request_from_json(value);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("expected struct RunRequest"), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace quenfold::claude
