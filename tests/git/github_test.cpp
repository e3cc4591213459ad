#include <gtest/gtest.h>

#include "src/git/git_commands.h"
#include "tests/support/tool_env.h"

namespace quenfold::git {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ToolEnv;

const fs::path kFakeTools = fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "fake-tools";

TEST(GhStatus, RealGhWithAnEmptyConfigIsNotSignedIn) {
  ToolEnv env;
  EXPECT_EQ(gh_status(), json({{"ran", true}, {"installed", true}, {"loggedIn", false}}));
  env.set_path({"/nonexistent"});
  EXPECT_EQ(gh_status(), json({{"ran", true}, {"installed", false}, {"loggedIn", false}}));
}

class GhRepoCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_path({kFakeTools, "/usr/bin", "/bin"});
    fs::create_directories(env_.root() / "remotes");
    setenv("FAKE_GH_REMOTES", (env_.root() / "remotes").c_str(), 1);
    ToolEnv::write(dir_ / "index.astro", "hi");
    git_init_commit(dir_.string(), "first");
  }
  void TearDown() override {
    unsetenv("FAKE_GH_MODE");
    unsetenv("FAKE_GH_REMOTES");
  }
  ToolEnv env_;
  fs::path dir_ = env_.project();
};

TEST_F(GhRepoCreate, CreatesAddsOriginAndPushes) {
  json answer = gh_repo_create(dir_.string(), "my-site_2.0");
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["nameTaken"], false);
  EXPECT_EQ(answer["url"], "https://github.com/quenfold-test/my-site_2.0");
  fs::path bare = env_.root() / "remotes" / "my-site_2.0.git";
  EXPECT_EQ(ToolEnv::sh("git rev-parse HEAD", bare), ToolEnv::sh("git rev-parse HEAD", dir_));
  EXPECT_EQ(git_status_dirty(dir_.string())["remote"],
            "https://github.com/quenfold-test/my-site_2.0.git");
  EXPECT_EQ(git_push(dir_.string())["ok"], true);
}

TEST_F(GhRepoCreate, NameTakenAndFailureAfterTheAddress) {
  setenv("FAKE_GH_MODE", "exists", 1);
  json taken = gh_repo_create(dir_.string(), "site");
  EXPECT_EQ(taken["ran"], true);
  EXPECT_EQ(taken["ok"], false);
  EXPECT_EQ(taken["nameTaken"], true);
  EXPECT_EQ(taken["url"], nullptr);

  setenv("FAKE_GH_MODE", "fail-after-url", 1);
  json failed = gh_repo_create(dir_.string(), "site");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["nameTaken"], false);
  EXPECT_EQ(failed["url"], "https://github.com/quenfold-test/site");
}

TEST_F(GhRepoCreate, RefusesNamesGithubWouldNot) {
  const json refusal = {
      {"ran", false}, {"ok", false}, {"output", "That isn't a name GitHub accepts."}};
  for (const std::string& name :
       {std::string(""), std::string(101, 'a'), std::string("."), std::string(".."),
        std::string("-x"), std::string("a b"), std::string("a/b"), std::string("café")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(gh_repo_create(dir_.string(), name), refusal);
  }
  setenv("FAKE_GH_MODE", "exists", 1);  // accepted names reach gh
  for (const std::string& name :
       {std::string(100, 'a'), std::string(".hidden"), std::string("a.b"), std::string("ab_c-1")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(gh_repo_create(dir_.string(), name)["ran"], true);
  }
}

}  // namespace
}  // namespace quenfold::git
