/*
 * Checks how a program name is turned into a path through PATH or through given folders. Each test
 * lays out small files in a temporary folder, points PATH at its subfolders where the lookup reads
 * it, and compares the path that comes back. The files are empty, because the lookup goes by kind
 * and permission and does not run them. PATH and the current folder belong to the whole process,
 * so a test that changes the latter puts it back.
 */
#include "src/platform/program_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "support/scoped_path.h"
#include "support/temp_dir.h"

namespace quenfold::platform {
namespace {

using quenfold::testing::ScopedPath;
using quenfold::testing::TempDir;
using quenfold::testing::write_file;

constexpr mode_t kExecutable = 0755;

class ProgramLookup : public ::testing::Test {
 protected:
  void set_path(const std::string& value) { path_.set(value); }

  // Must stay declared before a_ and b_, which are built from it; members are initialised in order
  // of declaration. The two subfolders do not exist until a test writes into them.
  TempDir temp_;
  std::filesystem::path a_ = temp_ / "a";
  std::filesystem::path b_ = temp_ / "b";

 private:
  ScopedPath path_;
};

TEST_F(ProgramLookup, EarlierFolderWins) {
  write_file(a_ / "tool", "", kExecutable);
  write_file(b_ / "tool", "", kExecutable);
  set_path(a_.string() + ":" + b_.string());
  EXPECT_EQ(resolve_program("tool"), a_ / "tool");
}

TEST_F(ProgramLookup, SkipsWhatIsNotAProgram) {
  // `make` puts something unusable at the path it is given; `what` names it in a failure.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  std::vector<Case> cases = {
      {"a folder of that name",
       [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }},
      {"a file without execute permission",
       [](const std::filesystem::path& p) { write_file(p, "", 0644); }},
      {"a link to nothing",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directories(p.parent_path());
         std::filesystem::create_symlink(p.parent_path() / "missing", p);
       }},
  };
  // The usable program sits in the later folder, so finding it proves that the entry in a_ was
  // passed over and did not end the search.
  write_file(b_ / "tool", "", kExecutable);
  set_path(a_.string() + ":" + b_.string());
  for (const auto& c : cases) {
    // Each case starts without a_, since what the previous one left at that path would be in the
    // way.
    std::filesystem::remove_all(a_);
    c.make(a_ / "tool");
    EXPECT_EQ(resolve_program("tool"), b_ / "tool") << c.what;
  }
}

TEST_F(ProgramLookup, FollowsLinksToPrograms) {
  write_file(temp_ / "real" / "tool-1.2", "", kExecutable);
  std::filesystem::create_directories(a_);
  std::filesystem::create_symlink(temp_ / "real" / "tool-1.2", a_ / "tool");
  set_path(a_.string());
  // The result is the path of the link itself, not the file it points to.
  EXPECT_EQ(resolve_program("tool"), a_ / "tool");
}

TEST_F(ProgramLookup, EmptyRelativeOrAbsentPathFindsNothing) {
  // A program in the current folder, or below it, must not be picked up
  // through "", "." or a relative entry.
  write_file(temp_ / "tool", "", kExecutable);
  write_file(a_ / "tool", "", kExecutable);
  std::filesystem::path previous = std::filesystem::current_path();
  // With the current folder here, "." would reach temp_/tool and "a" would reach a_/tool if
  // relative entries were followed.
  std::filesystem::current_path(temp_.path());
  for (const char* path : {"", ".", ":", "a", "./a:", "a/"}) {
    set_path(std::string(path));
    EXPECT_EQ(resolve_program("tool"), std::nullopt) << "PATH=" << path;
  }
  // An absent PATH is a separate case from the empty one tried above.
  unsetenv("PATH");
  EXPECT_EQ(augmented_path(), std::nullopt);
  EXPECT_EQ(resolve_program("tool"), std::nullopt);
  // Later tests in this process would otherwise run inside a temporary folder.
  std::filesystem::current_path(previous);
}

TEST_F(ProgramLookup, OnlyBareNamesAreLookedUp) {
  write_file(a_ / "sub" / "tool", "", kExecutable);
  write_file(a_ / "tool", "", kExecutable);
  set_path(a_.string());
  // The length 6 keeps the NUL inside the last name. Cut at the NUL it would read "tool", which
  // does exist in a_; "sub/tool" and "../a/tool" also lead to real files from there.
  for (std::string name : std::vector<std::string>{"sub/tool", "../a/tool", "", ".", "..",
                                                   std::string("tool\0x", 6)}) {
    EXPECT_EQ(resolve_program(name), std::nullopt) << name;
  }
}

TEST_F(ProgramLookup, AugmentedPathIsOursWhenValidUtf8) {
  set_path("/usr/bin:/bin");
  EXPECT_EQ(augmented_path(), "/usr/bin:/bin");
  // The byte 0xff occurs nowhere in valid UTF-8.
  set_path("/usr/bin:/opt/\xff");
  EXPECT_EQ(augmented_path(), std::nullopt);
}

TEST_F(ProgramLookup, FindClaudeInDirTakesTheBareName) {
  write_file(a_ / "claude", "", kExecutable);
  write_file(b_ / "claude.exe", "", kExecutable);
  EXPECT_EQ(find_claude_in_dir(a_), a_ / "claude");
  EXPECT_EQ(find_claude_in_dir(b_), std::nullopt);
  EXPECT_EQ(find_claude_in_dir(""), std::nullopt);
}

TEST_F(ProgramLookup, FindProgramTriesNamesInOrderWithinAFolder) {
  write_file(a_ / "second", "", kExecutable);
  write_file(b_ / "first", "", kExecutable);
  EXPECT_EQ(find_program_in_dir(a_, {"first", "second"}), a_ / "second");
  // The folder order outranks the name order: a_ comes first and has only "second", which wins
  // over "first" in b_.
  EXPECT_EQ(find_program_on_path({a_, b_}, {"first", "second"}), a_ / "second");
  EXPECT_EQ(find_program_on_path({b_, a_}, {"first", "second"}), b_ / "first");
}

}  // namespace
}  // namespace quenfold::platform
