#include <gtest/gtest.h>

#include "src/git/git_commands.h"
#include "src/git/tool_runner.h"
#include "tests/support/tool_env.h"

namespace quenfold::git {
namespace {

namespace fs = std::filesystem;
using testing::ToolEnv;

TEST(ValidateProjectDir, AcceptsOnlyASiteAstroFolder) {
  ToolEnv env;
  fs::path project = env.project("Shop");
  fs::path outside = env.root() / "elsewhere" / "astro";
  fs::create_directories(outside);
  fs::create_directories(env.workspace() / "Odd" / "Astro");
  fs::create_directories(env.workspace() / "astro");
  fs::create_directories(env.workspace() / "a" / "b" / "astro");
  fs::create_directories(env.home() / "Quenfold Studio2" / "Shop" / "astro");
  fs::create_directories(env.workspace() / "Linked");
  fs::create_symlink(outside, env.workspace() / "Linked" / "astro");

  const std::string accepted[] = {
      project.string(),
      project.string() + "/",
      (env.workspace() / "Shop" / ".." / "Shop" / "." / "astro").string(),
      env.home().string() + "//Quenfold Studio///Shop/astro",
  };
  for (const auto& dir : accepted) {
    SCOPED_TRACE(dir);
    auto folder = validate_project_dir(dir);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fs::canonical(project));
  }

  const std::pair<fs::path, std::string_view> refused[] = {
      {env.workspace() / "Odd" / "Astro", kNotAProject},
      {env.workspace() / "astro", kNotAProject},
      {env.workspace() / "a" / "b" / "astro", kNotAProject},
      {env.home() / "Quenfold Studio2" / "Shop" / "astro", kNotAProject},
      {env.workspace() / "Linked" / "astro", kNotAProject},
      {outside, kNotAProject},
      {env.workspace() / "Shop" / "astro" / ".." / ".." / ".." / "Quenfold Studio2" / "Shop" /
           "astro",
       kNotAProject},
      {env.workspace() / "Missing" / "astro", kProjectMissing},
      {"", kProjectMissing},
  };
  for (const auto& [dir, sentence] : refused) {
    SCOPED_TRACE(dir.string());
    auto folder = validate_project_dir(dir.string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), sentence);
  }
}

TEST(ValidateProjectDir, WorkspaceMissingOrNoHome) {
  ToolEnv env;
  fs::path project = env.project();
  fs::path moved = env.root() / "moved";
  fs::rename(env.workspace(), moved);
  fs::path dir = moved / "Shop" / "astro";
  EXPECT_EQ(validate_project_dir(dir.string()).error(), kWorkspaceMissing);
  EXPECT_EQ(validate_project_dir(project.string()).error(), kProjectMissing);
  unsetenv("HOME");
  EXPECT_EQ(validate_project_dir(dir.string()).error(), kWorkspaceMissing);
}

TEST(ValidateProjectDir, EveryFolderCommandRefusesWithTheSameObject) {
  ToolEnv env;
  std::string outside = env.root().string();
  const nlohmann::json refusal = {{"ran", false}, {"ok", false}, {"output", kNotAProject}};
  EXPECT_EQ(git_status_dirty(outside), refusal);
  EXPECT_EQ(git_init_commit(outside, "m"), refusal);
  EXPECT_EQ(git_commit_all(outside, "m"), refusal);
  EXPECT_EQ(git_log(outside, 5), refusal);
  EXPECT_EQ(git_revert(outside, "zz"), refusal);  // the folder is checked first
  EXPECT_EQ(git_push(outside), refusal);
  EXPECT_EQ(gh_repo_create(outside, ".."), refusal);
  EXPECT_FALSE(fs::exists(env.root() / ".git"));
}

TEST(RunTool, KillsAToolAtItsLimitWithItsGrandchildren) {
  ToolEnv env;
  fs::path bin = env.root() / "bin";
  fs::path marker = env.root() / "grandchild-alive";
  // The grandchild keeps stdout open and would touch the marker after the kill.
  ToolEnv::write(bin / "git", "#!/bin/sh\necho started\necho oops >&2\n(sleep 2; touch '" +
                                  marker.string() + "') &\nexec sleep 60\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  env.set_path({bin, "/usr/bin", "/bin"});

  ToolRun run = run_git(env.root(), {"status"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(run.finished);
  EXPECT_FALSE(run.code);
  EXPECT_EQ(run.stdout_text, "started\n");
  EXPECT_EQ(run.output(), "started\noops\n");
  ToolEnv::sh("sleep 2.5");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(RunTool, ReportsExitCodesEnvironmentAndMissingPrograms) {
  ToolEnv env;
  fs::path bin = env.root() / "bin";
  ToolEnv::write(bin / "gh",
                 "#!/bin/sh\nprintf 'a\\r\\n'\nprintf 'b\\tc' >&2\n"
                 "env | grep -E '^(GIT_TERMINAL_PROMPT|GIT_EDITOR|GIT_PAGER|GH_PROMPT_DISABLED|"
                 "GH_NO_UPDATE_NOTIFIER|NO_COLOR|LC_ALL)=' | sort >\"$HOME/env\"\n"
                 "read line && echo got-input\nexit 3\n");
  fs::permissions(bin / "gh", fs::perms::owner_all);
  env.set_path({bin, "/usr/bin", "/bin"});

  ToolRun run = run_tool("gh", {"x"}, std::nullopt, kQueryLimit);
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.output(), "a\nbc");  // stdin is empty: nothing was read
  std::ifstream file(env.home() / "env");
  std::string seen((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(seen,
            "GH_NO_UPDATE_NOTIFIER=1\nGH_PROMPT_DISABLED=1\nGIT_EDITOR=true\nGIT_PAGER=cat\n"
            "GIT_TERMINAL_PROMPT=0\nLC_ALL=C\nNO_COLOR=1\n");

  ToolRun missing = run_tool("no-such-tool", {}, std::nullopt, kQueryLimit);
  EXPECT_FALSE(missing.finished);
  EXPECT_FALSE(missing.code);
  EXPECT_EQ(missing.output(), "");
}

TEST(RunTool, KeepsAboutTheFirst200KBOfAStream) {
  ToolEnv env;
  fs::path bin = env.root() / "bin";
  ToolEnv::write(bin / "git", "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' 'x'\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  env.set_path({bin, "/usr/bin", "/bin"});
  ToolRun run = run_git(env.root(), {});
  EXPECT_TRUE(run.succeeded());
  EXPECT_GE(run.stdout_text.size(), 200'000u);
  EXPECT_LE(run.stdout_text.size(), 208'191u);
  EXPECT_EQ(run.output().size(), 1'200u);
}

}  // namespace
}  // namespace quenfold::git
