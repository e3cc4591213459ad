#include "src/main/workspace_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "src/platform/folders.h"
#include "support/temp_dir.h"

namespace quenfold::app {
namespace {

namespace fs = std::filesystem;
using quenfold::testing::TempDir;
using quenfold::testing::write_file;

const TempDir& test_root() {
  static TempDir dir;
  return dir;
}

// GLib reads HOME and XDG_DATA_HOME once, on first use: point them at a
// temporary folder before anything in this program can ask.
[[maybe_unused]] const bool kHomeMoved = [] {
  fs::path home = test_root() / "home";
  fs::create_directories(home / "data");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  return true;
}();

class WorkspaceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(*platform::home_folder(), home_);
    for (const char* name : {"Quenfold Studio", "Quenfold Scripts", "outside", "data/Trash"}) {
      fs::remove_all(home_ / name);
    }
    fs::create_directories(root_);
  }

  std::set<std::string> trashed_files() const {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(trash_ / "files", error)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  // The original path a trashed item's info file records.
  std::string trash_info_path(const std::string& name) const {
    std::ifstream info(trash_ / "info" / (name + ".trashinfo"));
    std::string line;
    while (std::getline(info, line)) {
      if (line.starts_with("Path=")) return line.substr(5);
    }
    return "";
  }

  fs::path home_ = test_root() / "home";
  fs::path root_ = home_ / "Quenfold Studio";
  fs::path trash_ = home_ / "data" / "Trash";
  fs::path day_ = root_ / "site" / "notes" / "2024-05-01";
};

TEST_F(WorkspaceCommands, FoldersFollowTheEnvironment) {
  EXPECT_EQ(platform::app_data_folder(), home_ / "data" / "desktop.quenfold");
  EXPECT_EQ(platform::config_folder(), home_ / ".config");
}

TEST_F(WorkspaceCommands, NoteGoesToTheTrashWithItsOwnScreenshots) {
  // "103000-abcd" is another note of the same folder: its screenshots begin
  // with this note's id and a hyphen, and stay.
  fs::path note = write_file(day_ / "103000.json", "{}");
  for (const char* name : {"103000-window.png", "103000-element.png", "103000-after.png",
                           "103000-abcd.json", "103000-abcd-window.png", "103000-abcd-element.png",
                           "103000-abcd-after.png", "103000-anything.png", "1030000-window.png",
                           "103000.png", "103000-window.PNG", "other.json"}) {
    write_file(day_ / name);
  }
  auto answer = note_trash(note.string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());

  std::set<std::string> taken{"103000.json", "103000-window.png", "103000-element.png",
                              "103000-after.png"};
  EXPECT_EQ(trashed_files(), taken);
  for (const auto& name : taken) {
    EXPECT_FALSE(fs::exists(day_ / name)) << name;
    EXPECT_TRUE(trash_info_path(name).ends_with("/notes/2024-05-01/" + name)) << name;
  }
  for (const char* name : {"103000-abcd.json", "103000-abcd-window.png", "103000-abcd-element.png",
                           "103000-abcd-after.png", "103000-anything.png", "1030000-window.png",
                           "103000.png", "103000-window.PNG", "other.json"}) {
    EXPECT_TRUE(fs::exists(day_ / name)) << name;
  }
}

TEST_F(WorkspaceCommands, NoteWithoutScreenshotsGoesAlone) {
  fs::path note = write_file(day_ / "103000.json", "{}");
  write_file(day_ / "103000-abcd-window.png");
  ASSERT_TRUE(note_trash(note.string()));
  EXPECT_EQ(trashed_files(), std::set<std::string>{"103000.json"});
  EXPECT_TRUE(fs::exists(day_ / "103000-abcd-window.png"));
}

TEST_F(WorkspaceCommands, NoteThroughDotDotOrAnInsideLinkIsAccepted) {
  struct Case {
    const char* what;
    std::function<fs::path()> given;
  };
  std::vector<Case> cases = {
      {"dot-dot parts",
       [&] { return root_ / "site" / "notes" / ".." / "notes" / "2024-05-01" / "n.json"; }},
      {"a link outside resolving inside",
       [&] {
         fs::create_directories(home_ / "outside");
         fs::create_symlink(day_ / "n.json", home_ / "outside" / "link.json");
         return home_ / "outside" / "link.json";
       }},
  };
  for (const auto& c : cases) {
    SetUp();
    write_file(day_ / "n.json");
    auto answer = note_trash(c.given().string());
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_FALSE(fs::exists(day_ / "n.json")) << c.what;
    EXPECT_EQ(trashed_files(), std::set<std::string>{"n.json"}) << c.what;
  }
}

TEST_F(WorkspaceCommands, NotePathsThatAreNotANoteAreRefused) {
  write_file(home_ / "outside" / "site" / "notes" / "day" / "n.json");
  write_file(root_ / "site" / "notes" / "n.json");
  write_file(day_ / "deeper" / "n.json");
  write_file(root_ / "site" / "other" / "day" / "n.json");
  write_file(day_ / "upper.JSON");
  fs::create_directories(day_ / "folder.json");
  fs::create_symlink(home_ / "outside" / "site" / "notes" / "day" / "n.json", day_ / "escape.json");
  std::vector<fs::path> refused = {
      "",
      day_ / "missing.json",
      home_ / "outside" / "site" / "notes" / "day" / "n.json",
      root_ / "site" / "notes" / "n.json",
      day_ / "deeper" / "n.json",
      root_ / "site" / "other" / "day" / "n.json",
      day_ / "upper.JSON",
      day_ / "folder.json",
      day_ / "escape.json",
      root_,
  };
  for (const auto& path : refused) {
    auto answer = note_trash(path.string());
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "That isn't a review note.") << path;
  }
  EXPECT_EQ(trashed_files(), std::set<std::string>{});
}

TEST_F(WorkspaceCommands, WithoutAWorkspaceRootBothTrashCommandsRefuse) {
  write_file(home_ / "outside" / "n.json");
  fs::remove_all(root_);
  EXPECT_EQ(note_trash((home_ / "outside" / "n.json").string()).error(),
            "That isn't a review note.");
  EXPECT_EQ(script_trash((home_ / "outside").string()).error(), "That isn't a script's folder.");
}

TEST_F(WorkspaceCommands, ScreenshotNamesAreMatchedByteForByte) {
  // Stems that differ only in bytes that are not UTF-8 are different notes.
  fs::path note = write_file(day_ / "a\xff.json");
  write_file(day_ / "a\xff-window.png");
  write_file(day_ / "a\xfe-window.png");
  ASSERT_TRUE(note_trash(note.string()));
  EXPECT_EQ(trashed_files(), (std::set<std::string>{"a\xff.json", "a\xff-window.png"}));
  EXPECT_TRUE(fs::exists(day_ / "a\xfe-window.png"));
}

TEST_F(WorkspaceCommands, ScriptFolderGoesToTheTrashWhole) {
  write_file(root_ / "site" / "tidy" / "quenfold.json", "{}");
  write_file(root_ / "site" / "tidy" / "main.js");
  auto answer = script_trash((root_ / "site" / "tidy").string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(fs::exists(root_ / "site" / "tidy"));
  EXPECT_TRUE(fs::exists(trash_ / "files" / "tidy" / "quenfold.json"));
  EXPECT_TRUE(trash_info_path("tidy").ends_with("/site/tidy"));
}

TEST_F(WorkspaceCommands, FoldersThatAreNotAScriptAreRefused) {
  fs::create_directories(root_ / "site" / "bare");
  write_file(root_ / "site" / "group" / "deep" / "quenfold.json");
  write_file(root_ / "site" / "quenfold.json");
  fs::create_directories(root_ / "site" / "odd" / "quenfold.json");
  for (const auto& path : {root_ / "site" / "bare", root_ / "site" / "group" / "deep",
                           root_ / "site", root_ / "site" / "odd", root_ / "site" / "missing"}) {
    auto answer = script_trash(path.string());
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error(), "That isn't a script's folder.") << path;
  }
  EXPECT_TRUE(fs::exists(root_ / "site" / "bare"));
}

TEST_F(WorkspaceCommands, TrashFailureIsReportedWithItsReason) {
  // A file where the Trash folder should be: GIO cannot make its folders.
  write_file(home_ / "data" / "Trash", "");
  fs::path note = write_file(day_ / "n.json");
  auto answer = note_trash(note.string());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Couldn't move it to the Trash: ")) << answer.error();
  EXPECT_GT(answer.error().size(), std::string("Couldn't move it to the Trash: ").size());
  EXPECT_TRUE(fs::exists(note));
}

TEST_F(WorkspaceCommands, MigrateInItsThreeStates) {
  fs::path earlier = home_ / "Quenfold Scripts";
  // Both present: nothing changes.
  write_file(earlier / "site" / "kept.txt");
  EXPECT_EQ(*workspace_migrate(), false);
  EXPECT_TRUE(fs::exists(earlier / "site" / "kept.txt"));
  EXPECT_TRUE(fs::exists(root_));

  // Only the earlier one: renamed.
  fs::remove_all(root_);
  EXPECT_EQ(*workspace_migrate(), true);
  EXPECT_FALSE(fs::exists(earlier));
  EXPECT_TRUE(fs::exists(root_ / "site" / "kept.txt"));

  // Neither: false.
  fs::remove_all(root_);
  EXPECT_EQ(*workspace_migrate(), false);
  EXPECT_FALSE(fs::exists(root_));

  // A file, or a dangling link, at the new name also stops it.
  fs::create_directories(earlier);
  write_file(root_, "");
  EXPECT_EQ(*workspace_migrate(), false);
  fs::remove(root_);
  fs::create_symlink(home_ / "nowhere", root_);
  EXPECT_EQ(*workspace_migrate(), false);
  EXPECT_TRUE(fs::is_directory(earlier));
}

}  // namespace
}  // namespace quenfold::app
