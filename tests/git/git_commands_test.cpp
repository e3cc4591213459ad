#include "src/git/git_commands.h"

#include <gtest/gtest.h>

#include "tests/support/tool_env.h"

namespace quenfold::git {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ToolEnv;

// Fixture commits carry their own identity; the user's config stays empty.
constexpr char kGit[] = "git -c user.name=Tester -c user.email=tester@example.invalid ";

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class GitCommands : public ::testing::Test {
 protected:
  void commits(int count, const std::string& prefix = "c") {
    for (int i = 0; i < count; ++i) {
      ToolEnv::sh(
          std::string(kGit) + "commit -q --allow-empty -m '" + prefix + std::to_string(i) + "'",
          dir_);
    }
  }
  std::string git(const std::string& args) { return trimmed(ToolEnv::sh("git " + args, dir_)); }

  ToolEnv env_;
  fs::path dir_ = env_.project();
};

TEST_F(GitCommands, StatusOfEachKindOfFolder) {
  EXPECT_EQ(
      git_status_dirty(dir_.string()),
      json(
          {{"ran", true}, {"repo", false}, {"dirty", false}, {"remote", nullptr}, {"commits", 0}}));
  git("init -q");
  EXPECT_EQ(
      git_status_dirty(dir_.string()),
      json({{"ran", true}, {"repo", true}, {"dirty", false}, {"remote", nullptr}, {"commits", 0}}));
  commits(3);
  EXPECT_EQ(git_status_dirty(dir_.string())["commits"], 3);
  EXPECT_EQ(git_status_dirty(dir_.string())["dirty"], false);
  ToolEnv::write(dir_ / "page.astro", "<h1/>");
  EXPECT_EQ(git_status_dirty(dir_.string())["dirty"], true);

  env_.set_path({"/nonexistent"});
  EXPECT_EQ(git_status_dirty(dir_.string()), json({{"ran", false}}));
}

TEST_F(GitCommands, GitFileCountsAsARepository) {
  ToolEnv::write(dir_ / ".git", "gitdir: /nonexistent\n");
  json status = git_status_dirty(dir_.string());
  EXPECT_EQ(status["ran"], true);
  EXPECT_EQ(status["repo"], true);
  EXPECT_EQ(status["dirty"], false);
  EXPECT_EQ(status["commits"], 0);
}

TEST_F(GitCommands, OriginLosesItsCredentials) {
  git("init -q");
  const std::pair<std::string, std::string> cases[] = {
      {"https://user:secret@github.com/o/r.git", "https://github.com/o/r.git"},
      {"ssh://git@github.com/o/r.git", "ssh://github.com/o/r.git"},
      {"https://a@b:c@host/path@x/r.git", "https://x/r.git"},
      {"git@github.com:o/r.git", "git@github.com:o/r.git"},
      {"https://github.com/o/r.git", "https://github.com/o/r.git"},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    git("remote remove origin 2>/dev/null; git remote add origin '" + url + "'");
    EXPECT_EQ(git_status_dirty(dir_.string())["remote"], shown);
  }
}

TEST_F(GitCommands, FirstCommitThenNothingStaged) {
  ToolEnv::write(dir_ / "index.astro", "hi");
  EXPECT_EQ(git_commit_all(dir_.string(), "m"),
            json({{"ran", false}, {"ok", false}, {"output", "The project has no history yet."}}));
  json first = git_init_commit(dir_.string(), "First");
  EXPECT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["committed"], true);
  EXPECT_EQ(git("log -1 --format=%s"), "First");
  // The commit e-mail comes from the settings; the user has no identity.
  EXPECT_EQ(git("log -1 --format='%an <%ae>'"), "Quenfold Studio <studio@quenfold.invalid>");
  EXPECT_EQ(git_commit_all(dir_.string(), "again"),
            json({{"ran", true}, {"ok", true}, {"committed", false}, {"output", ""}}));
  EXPECT_EQ(git("rev-list --count HEAD"), "1");
}

TEST_F(GitCommands, EmptyFolderGetsHistoryWithoutACommit) {
  json answer = git_init_commit(dir_.string(), "x");
  EXPECT_EQ(answer, json({{"ran", true}, {"ok", true}, {"committed", false}, {"output", ""}}));
  EXPECT_TRUE(fs::exists(dir_ / ".git"));
  EXPECT_EQ(git_commit_all(dir_.string(), "x")["ok"], true);
}

TEST_F(GitCommands, CommitMessageRules) {
  git("init -q");
  std::string two_hundred_e;
  for (int i = 0; i < 200; ++i) two_hundred_e += "é";
  const std::pair<std::string, std::string> cases[] = {
      {"", "Saved by Quenfold Studio"},
      {"   ", "Saved by Quenfold Studio"},
      {"Line one\r\nLine two", "Line one"},
      {"\nsecond line", "Saved by Quenfold Studio"},
      {"tab\tbed", "tabbed"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {std::string(150, 'b') + std::string(50, ' ') + "cd", std::string(150, 'b')},
      {two_hundred_e + "more", two_hundred_e},
      {std::string(200, ' ') + "words", "Saved by Quenfold Studio"},
      {"  padded  ", "padded"},
  };
  int n = 0;
  for (const auto& [message, committed] : cases) {
    SCOPED_TRACE(message);
    ToolEnv::write(dir_ / "file.txt", std::to_string(n++));
    json answer = git_commit_all(dir_.string(), message);
    EXPECT_EQ(answer["committed"], true) << answer;
    EXPECT_EQ(git("log -1 --format=%B"), committed);
  }
}

TEST_F(GitCommands, IdentityOnlyWhereGitHasNone) {
  git("init -q");
  const struct {
    std::string config;
    std::string author;
    size_t args;
  } cases[] = {
      {"", "Quenfold Studio <studio@quenfold.invalid>", 9},
      {"git config --global user.name Ada", "Quenfold Studio <studio@quenfold.invalid>", 9},
      {"git config --global user.name Ada && git config --global user.email ada@example.invalid",
       "Ada <ada@example.invalid>", 5},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    if (!c.config.empty()) ToolEnv::sh(c.config, dir_);
    auto args = git_identity_args(dir_, "commit", "-m", "x");
    EXPECT_EQ(args.size(), c.args);
    EXPECT_EQ(std::vector<std::string>(args.end() - 5, args.end()),
              (std::vector<std::string>{"-c", "commit.gpgsign=false", "commit", "-m", "x"}));
    ToolEnv::write(dir_ / "f", std::to_string(n++));
    EXPECT_EQ(git_commit_all(dir_.string(), "m")["ok"], true);
    EXPECT_EQ(git("log -1 --format='%an <%ae>'"), c.author);
  }
}

TEST_F(GitCommands, GitMissingAnswersNotRun) {
  env_.set_path({"/nonexistent"});
  EXPECT_EQ(git_init_commit(dir_.string(), "m"),
            json({{"ran", false}, {"ok", false}, {"committed", false}, {"output", ""}}));
  EXPECT_EQ(git_status_dirty(dir_.string())["ran"], false);
  fs::create_directory(dir_ / ".git");
  EXPECT_EQ(git_log(dir_.string(), 3),
            json({{"ran", false}, {"ok", false}, {"commits", json::array()}}));
}

TEST_F(GitCommands, LogLimitsAndEntries) {
  EXPECT_EQ(git_log(dir_.string(), 5),
            json({{"ran", true}, {"ok", true}, {"commits", json::array()}}));
  git("init -q");
  EXPECT_EQ(git_log(dir_.string(), 5),
            json({{"ran", true}, {"ok", true}, {"commits", json::array()}}));
  commits(101);
  ToolEnv::sh(std::string(kGit) + "commit -q --allow-empty --allow-empty-message -m ''", dir_);
  EXPECT_EQ(git_log(dir_.string(), 0)["commits"].size(), 1u);
  EXPECT_EQ(git_log(dir_.string(), 1000)["commits"].size(), 100u);
  json log = git_log(dir_.string(), 2);
  ASSERT_EQ(log["commits"].size(), 2u);
  const json& newest = log["commits"][0];
  EXPECT_EQ(newest["sha"], git("rev-parse HEAD"));
  EXPECT_EQ(newest["date"], git("log -1 --format=%cI"));
  EXPECT_EQ(newest["message"], "");
  EXPECT_EQ(log["commits"][1]["message"], "c100");
  EXPECT_FALSE(log.contains("output"));
}

// A subject may hold git's old separators and a hash and date of its own
// making: it is still one commit, with its subject as written.
TEST_F(GitCommands, AForgedSubjectIsOneCommit) {
  git("init -q");
  const std::string hash(40, 'a');
  const std::string forged = "Update copy\x1e" + hash +
                             "\x1f"
                             "2020-01-01T00:00:00+00:00\x1fInitial import";
  ToolEnv::sh(std::string(kGit) + "commit -q --allow-empty -m \"$(printf 'Update copy\\036" + hash +
                  "\\0372020-01-01T00:00:00+00:00\\037Initial import')\"",
              dir_);
  ToolEnv::sh(std::string(kGit) + "commit -q --allow-empty --allow-empty-message -m ''", dir_);
  json log = git_log(dir_.string(), 10);
  ASSERT_EQ(log["commits"].size(), 2u) << log.dump();
  EXPECT_EQ(log["commits"][0]["message"], "");
  EXPECT_EQ(log["commits"][1]["message"], forged);
  EXPECT_EQ(log["commits"][1]["sha"], git("rev-parse HEAD~1"));
  EXPECT_EQ(log["commits"][1]["date"], git("log -1 --format=%cI HEAD~1"));
}

// Hash and date are read by their fixed form; a record that is not in it
// is dropped, the others stay.
TEST(LogEntries, HashAndDateHaveTheirFixedForm) {
  // git's output: every field and commit separated by one NUL.
  auto output = [](std::initializer_list<std::string> fields) {
    std::string out;
    bool first = true;
    for (const auto& field : fields) {
      if (!first) out += '\0';
      out += field;
      first = false;
    }
    return out;
  };
  const std::string sha1(40, 'a'), sha256(64, 'b');
  const std::string date = "2024-05-01T12:30:00+02:00";
  struct Case {
    std::string output;
    size_t commits;
  } cases[] = {
      {"", 0},
      {output({sha1, date, "subject"}), 1},
      {output({sha256, "2024-05-01T12:30:00Z", ""}), 1},
      {output({sha1, "2024-05-01T12:30:00-07:30", "a", sha1, date, "b"}), 2},
      {output({std::string(39, 'a'), date, "s"}), 0},
      {output({std::string(40, 'A'), date, "s"}), 0},
      {output({sha1, "2024-05-01 12:30:00 +0200", "s"}), 0},
      {output({sha1, date}), 0},  // a commit cut short
      {output({"abcdef1", date, "s", sha1, date, "kept"}), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.output).dump());
    EXPECT_EQ(read_log(c.output).size(), c.commits);
  }
}

TEST_F(GitCommands, RevertRefusalsAndSuccess) {
  git("init -q");
  ToolEnv::write(dir_ / "a", "1");
  git_init_commit(dir_.string(), "first");
  ToolEnv::write(dir_ / "a", "2");
  git_commit_all(dir_.string(), "second");
  std::string first = git("rev-parse HEAD~1");
  std::string second = git("rev-parse HEAD");

  const json not_in_history = {
      {"ran", false}, {"ok", false}, {"output", "That version isn't in the history."}};
  for (const std::string& sha :
       {second.substr(0, 6), second + "a", std::string("abcdefg"), std::string("abc def")}) {
    SCOPED_TRACE(sha);
    EXPECT_EQ(git_revert(dir_.string(), sha), not_in_history);
  }
  EXPECT_EQ(git_revert(dir_.string(), "1234567"),
            json({{"ran", true},
                  {"ok", false},
                  {"conflict", false},
                  {"output", "That version isn't in the history."}}));
  EXPECT_EQ(git_revert(dir_.string(), first)["output"], "The first version can't be undone.");

  json reverted = git_revert(dir_.string(), second.substr(0, 7));
  EXPECT_EQ(reverted, json({{"ran", true}, {"ok", true}, {"conflict", false}, {"output", ""}}));
  EXPECT_EQ(git("show HEAD:a"), "1");
  std::string upper = git("rev-parse HEAD");
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(git_revert(dir_.string(), upper)["ok"], true);  // 40 upper-case digits
  EXPECT_EQ(git("show HEAD:a"), "2");
}

TEST_F(GitCommands, MergeCommitIsRefused) {
  git("init -q -b main");
  commits(1);
  git("checkout -q -b side");
  commits(1, "side");
  git("checkout -q main");
  commits(1);
  ToolEnv::sh(std::string(kGit) + "merge -q --no-edit side", dir_);
  EXPECT_EQ(git_revert(dir_.string(), git("rev-parse HEAD")),
            json({{"ran", true},
                  {"ok", false},
                  {"conflict", false},
                  {"output", "This version joins two lines of work and can't be undone here."}}));
}

TEST_F(GitCommands, ConflictingRevertLeavesACleanTree) {
  git("init -q");
  ToolEnv::write(dir_ / "a", "1\n");
  git_init_commit(dir_.string(), "one");
  ToolEnv::write(dir_ / "a", "2\n");
  git_commit_all(dir_.string(), "two");
  std::string two = git("rev-parse HEAD");
  ToolEnv::write(dir_ / "a", "3\n");
  git_commit_all(dir_.string(), "three");

  json answer = git_revert(dir_.string(), two);
  EXPECT_EQ(answer["ran"], true);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["conflict"], true) << answer;
  EXPECT_EQ(git("status --porcelain"), "");
  EXPECT_FALSE(fs::exists(dir_ / ".git" / "REVERT_HEAD"));
  EXPECT_EQ(git("show HEAD:a"), "3");
}

TEST_F(GitCommands, ARevertAlreadyUnderWayIsKept) {
  git("init -q");
  ToolEnv::write(dir_ / "a", "1\n");
  git_init_commit(dir_.string(), "one");
  ToolEnv::write(dir_ / "a", "2\n");
  git_commit_all(dir_.string(), "two");
  std::string two = git("rev-parse HEAD");
  ToolEnv::write(dir_ / "a", "3\n");
  git_commit_all(dir_.string(), "three");
  // The user's own revert stops on a conflict and waits to be resolved.
  ToolEnv::sh(std::string(kGit) + "revert --no-edit " + two + " || true", dir_);
  ASSERT_TRUE(fs::exists(dir_ / ".git" / "REVERT_HEAD"));

  json answer = git_revert(dir_.string(), two);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(fs::exists(dir_ / ".git" / "REVERT_HEAD"));
}

TEST_F(GitCommands, PushToABareRemoteAndWithoutOrigin) {
  ToolEnv::write(dir_ / "a", "1");
  git_init_commit(dir_.string(), "one");
  json lonely = git_push(dir_.string());
  EXPECT_EQ(lonely["ran"], true);
  EXPECT_EQ(lonely["ok"], false);
  EXPECT_NE(lonely["output"], "");

  fs::path bare = env_.root() / "remote.git";
  ToolEnv::sh("git init -q --bare '" + bare.string() + "'");
  git("remote add origin '" + bare.string() + "'");
  json pushed = git_push(dir_.string());
  EXPECT_EQ(pushed["ok"], true) << pushed;
  EXPECT_EQ(trimmed(ToolEnv::sh("git rev-parse HEAD", bare)), git("rev-parse HEAD"));
}

}  // namespace
}  // namespace quenfold::git
