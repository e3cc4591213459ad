/*
 * Drives note_trash, script_trash and workspace_migrate on real folders under one temporary home,
 * then reads the workspace and the Trash back from disk. A static initializer moves the home
 * before main runs, and the tests share it, so SetUp clears what an earlier test left. The helpers
 * read the Trash's two halves: the items in "files" and their records in "info". The swapped-link
 * test builds a WorkspaceEntry itself, which lets it change the tree between the check and the
 * move.
 */
#include "src/main/workspace_commands.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "src/platform/folders.h"
#include "support/temp_dir.h"

namespace quenfold::app {
namespace {

namespace fs = std::filesystem;
using quenfold::testing::TempDir;
using quenfold::testing::write_file;

// A local static is built on the first call, so the initializer of kHomeMoved can already use it;
// later calls answer the same folder for the rest of the run.
const TempDir& test_root() {
  static TempDir dir;
  return dir;
}

// GLib reads HOME and XDG_DATA_HOME once, on first use: point them at a
// temporary folder before anything in this program can ask.
[[maybe_unused]] const bool kHomeMoved = [] {
  fs::path home = test_root() / "home";
  fs::create_directories(home / "data");
  // The last argument overwrites a value that is already set; with 0 the user's real home would
  // stay in force.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  return true;
}();

class WorkspaceCommands : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no command acts on a home other than
  // the temporary one. Tests that loop over cases also call this directly to start each case from
  // an empty workspace and Trash.
  void SetUp() override {
    ASSERT_EQ(*platform::home_folder(), home_);
    for (const char* name : {"Quenfold Studio", "Quenfold Scripts", "outside", "data/Trash"}) {
      // Takes whatever stands at the name, including the plain file one test puts at data/Trash
      // and the dangling link another leaves at root_; a link is removed, not followed. A missing
      // name is no error.
      fs::remove_all(home_ / name);
    }
    fs::create_directories(root_);
  }

  std::set<std::string> trashed_files() const {
    std::set<std::string> names;
    std::error_code error;
    // With an error_code, a missing "files" folder gives an empty range instead of an exception,
    // so the answer before anything was trashed is the empty set.
    for (const auto& entry : fs::directory_iterator(trash_ / "files", error)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  // The value of `key` in a trashed item's info file.
  std::string trash_info(const std::string& name, const std::string& key) const {
    // A missing info file needs no check of its own: the first getline then leaves the line empty,
    // the header comparison fails and the answer is "", the same as for a missing key.
    std::ifstream info(trash_ / "info" / (name + ".trashinfo"));
    std::string line;
    std::getline(info, line);
    if (line != "[Trash Info]") return "";
    while (std::getline(info, line)) {
      // The "=" is part of the prefix, so "Path" cannot match a longer key that begins with it.
      // For "Path=/x" the substring starts at 5 and gives "/x".
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return "";
  }

  // The original path a trashed item's info file records, unescaped.
  std::string trash_info_path(const std::string& name) const {
    // GLib allocates the unescaped text and answers null for an invalid escape. The text is copied
    // before g_free, which accepts null.
    char* path = g_uri_unescape_string(trash_info(name, "Path").c_str(), nullptr);
    std::string out = path != nullptr ? path : "";
    g_free(path);
    return out;
  }

  // Everything below `folder`, each path with its file's content, so a test
  // can tell that nothing there moved or changed.
  static std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      std::ifstream in(entry.path());
      // Anything but a regular file is entered with empty content, so a folder that appears or
      // vanishes still changes the map.
      tree[fs::relative(entry.path(), folder)] =
          entry.is_regular_file() ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
    }
    return tree;
  }

  fs::path home_ = test_root() / "home";
  fs::path root_ = home_ / "Quenfold Studio";
  fs::path trash_ = home_ / "data" / "Trash";
  // A note lies three folders below the root, so its file is the fourth name of the path; a script
  // folder is the second.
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
  // Among the note's own three screenshots stand near misses: an unknown suffix, a longer stem, no
  // suffix at all and an upper-case extension. Taking everything that begins with "103000-" would
  // wrongly move "103000-anything.png" and the other note's files.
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
    // Only the tail is compared: the recorded path has its links resolved, so its beginning can
    // differ from day_ when the temporary folder is itself reached through a link.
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
  // No "103000-abcd.json" stands beside it, yet the screenshot still does not count as belonging
  // to "103000".
  write_file(day_ / "103000-abcd-window.png");
  ASSERT_TRUE(note_trash(note.string()));
  EXPECT_EQ(trashed_files(), std::set<std::string>{"103000.json"});
  EXPECT_TRUE(fs::exists(day_ / "103000-abcd-window.png"));
}

TEST_F(WorkspaceCommands, NoteThroughDotDotOrAnInsideLinkIsAccepted) {
  struct Case {
    const char* what;
    // A function rather than a path, because the link must be made after SetUp has cleared
    // "outside" for the case.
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
    // Without a fresh Trash the second case would find "n.json" taken, and its note would arrive
    // there as "n.2.json".
    SetUp();
    write_file(day_ / "n.json");
    auto answer = note_trash(c.given().string());
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_FALSE(fs::exists(day_ / "n.json")) << c.what;
    // For the link case this shows that the target was moved: the trashed name is "n.json", not
    // "link.json".
    EXPECT_EQ(trashed_files(), std::set<std::string>{"n.json"}) << c.what;
  }
}

TEST_F(WorkspaceCommands, NotePathsThatAreNotANoteAreRefused) {
  // Each of these breaks one condition: outside the root, no day folder, one folder too deep, a
  // second folder not called "notes", and an extension in capitals.
  write_file(home_ / "outside" / "site" / "notes" / "day" / "n.json");
  write_file(root_ / "site" / "notes" / "n.json");
  write_file(day_ / "deeper" / "n.json");
  write_file(root_ / "site" / "other" / "day" / "n.json");
  write_file(day_ / "upper.JSON");
  fs::create_directories(day_ / "folder.json");
  // The FIFO has a note's name and place and is not a folder, so it takes a check for a regular
  // file to refuse it. Opening it to read would block while nobody writes.
  ASSERT_EQ(::mkfifo((day_ / "fifo.json").c_str(), 0644), 0);
  // The reverse of the accepted link above: this one lies where a note belongs but resolves
  // outside the root, so the place has to be judged after resolving.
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
      day_ / "fifo.json",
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
  // SetUp has just made the root, so it is taken away again here. The commands then give the same
  // answer as for a wrong path, not an error of their own about the missing root.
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
  // "bare" has no quenfold.json, "group/deep" has one but lies a level too low, "site" has one but
  // lies a level too high, and in "odd" the name belongs to a folder. "missing" does not exist at
  // all.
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
  // Asks for some reason after the prefix without fixing its wording.
  EXPECT_GT(answer.error().size(), std::string("Couldn't move it to the Trash: ").size());
  EXPECT_TRUE(fs::exists(note));
}

TEST_F(WorkspaceCommands, TheInfoFileRecordsTheOriginalAndClashingNamesAreNumbered) {
  // "n.json" stands in "files" without an info file: it keeps its name too.
  write_file(trash_ / "files" / "n.json", "orphan");
  fs::path first = write_file(day_ / "n.json", "first");
  fs::path second = write_file(root_ / "site" / "notes" / "2024-05-02" / "n.json", "second");
  ASSERT_TRUE(note_trash(first.string()));
  ASSERT_TRUE(note_trash(second.string()));

  // The orphan holds "n.json", so the first note becomes "n.2.json" and the second, finding both
  // names taken, "n.3.json". The number starts at 2 and goes before the extension.
  EXPECT_EQ(trashed_files(), (std::set<std::string>{"n.json", "n.2.json", "n.3.json"}));
  EXPECT_EQ(tree_of(trash_ / "files")["n.json"], "orphan");
  EXPECT_EQ(tree_of(trash_ / "files")["n.2.json"], "first");
  EXPECT_EQ(tree_of(trash_ / "files")["n.3.json"], "second");
  EXPECT_FALSE(fs::exists(trash_ / "info" / "n.json.trashinfo"));
  EXPECT_EQ(trash_info_path("n.2.json"), fs::canonical(day_).string() + "/n.json");
  EXPECT_EQ(trash_info_path("n.3.json"), fs::canonical(second.parent_path()).string() + "/n.json");
  // Escaped as the desktop's Trash reads it.
  EXPECT_NE(trash_info("n.2.json", "Path").find("/Quenfold%20Studio/"), std::string::npos);
  // The date is the moment of the call, so only its length is compared: 19 characters, with no
  // fraction or time zone.
  EXPECT_EQ(trash_info("n.2.json", "DeletionDate").size(),
            std::string("2024-05-01T10:30:00").size());
  struct stat st;
  ASSERT_EQ(::stat((trash_ / "info").c_str(), &st), 0);
  // The mask drops the file type from st_mode; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// What the check found is taken again from the held root: a link swapped in
// on the way since then, or for the entry itself, is refused and nothing
// outside moves.
TEST_F(WorkspaceCommands, ALinkSwappedInSinceTheCheckIsRefused) {
  struct Case {
    const char* what;
    // The path below the root, one name for each level. Its length also tells the kind of case
    // further down: four names are a note, two a script folder.
    std::vector<std::string> names;
    fs::path swapped;  // replaced by a link to the same place in `outside`
    bool dangling = false;
  };
  const std::vector<std::string> note = {"site", "notes", "2024-05-01", "n.json"};
  const std::vector<std::string> script = {"site", "tidy"};
  std::vector<Case> cases = {
      {"note: the root's child", note, "site"},
      {"note: a middle folder", note, "site/notes"},
      {"note: its day folder", note, "site/notes/2024-05-01"},
      {"note: the note itself", note, "site/notes/2024-05-01/n.json"},
      {"note: a dangling note", note, "site/notes/2024-05-01/n.json", true},
      {"script: the root's child", script, "site"},
      {"script: the script folder", script, "site/tidy"},
      {"script: its quenfold.json", script, "site/tidy/quenfold.json"},
      {"script: a dangling script folder", script, "site/tidy", true},
  };
  fs::path outside = home_ / "outside";
  // Both ways of resolving are named outright, so each must refuse every case whichever one would
  // be chosen by default.
  for (auto resolution :
       {platform::HeldFolder::Resolution::kKernel, platform::HeldFolder::Resolution::kWalk}) {
    for (const auto& c : cases) {
      SetUp();
      // The same tree is built on both sides. A link that was followed would therefore lead to a
      // complete note or script, and a refusal cannot be due to a file missing there.
      for (const fs::path& base : {root_, outside}) {
        write_file(base / "site" / "notes" / "2024-05-01" / "n.json", "{}");
        write_file(base / "site" / "notes" / "2024-05-01" / "n-window.png");
        write_file(base / "site" / "tidy" / "quenfold.json", "{}");
      }
      auto before = tree_of(outside);
      // The order matters: the root is held and the entry made while the tree is still intact, as
      // after a passed check, and only then is the link swapped in.
      auto held = platform::HeldFolder::open(fs::canonical(root_).string(), resolution);
      ASSERT_TRUE(held) << held.error().text();
      WorkspaceEntry entry{std::move(*held), fs::canonical(root_), c.names};

      fs::remove_all(root_ / c.swapped);
      // The dangling cases have no target to reach, so they show that the link itself is not moved
      // to the Trash either.
      fs::create_symlink(c.dangling ? outside / "nowhere" : outside / c.swapped, root_ / c.swapped);
      auto answer = c.names.size() == 4 ? note_trash(entry) : script_trash(entry);
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error(),
                c.names.size() == 4 ? "That isn't a review note." : "That isn't a script's folder.")
          << c.what;
      EXPECT_EQ(tree_of(outside), before) << c.what;
      EXPECT_EQ(trashed_files(), std::set<std::string>{}) << c.what;
    }
  }
}

TEST_F(WorkspaceCommands, AnotherFileSystemThanTheTrashIsAClearError) {
  // The Trash moved to a tmpfs: the workspace's files can't be renamed there.
  fs::path elsewhere = "/dev/shm";
  struct stat here, there;
  // Equal device numbers mean one file system, where the rename would simply succeed; the test is
  // then skipped, not failed.
  if (::stat(elsewhere.c_str(), &there) != 0 || ::stat(home_.c_str(), &here) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second file system at " << elsewhere;
  }
  fs::path moved = elsewhere / fs::path(test_root().path()).filename();
  fs::create_directories(moved);
  fs::rename(home_ / "data", home_ / "data-kept");
  // The Trash keeps its usual path through this link, while the folder behind it lies on the other
  // file system.
  fs::create_symlink(moved, home_ / "data");
  fs::path note = write_file(day_ / "n.json");
  auto answer = note_trash(note.string());
  // The folders are put back before the first assertion after the call, since a failed ASSERT
  // returns at once and would leave the link to later tests. fs::remove takes the link alone; what
  // it points to is removed by its own name.
  fs::remove(home_ / "data");
  fs::rename(home_ / "data-kept", home_ / "data");
  fs::remove_all(moved);

  ASSERT_FALSE(answer);
  // The message gives the note's resolved path, but the Trash by its path under the home and not
  // by the place behind the link.
  EXPECT_EQ(answer.error(), "Couldn't move it to the Trash: " + fs::canonical(note).string() +
                                " is on another file system than the Trash (" +
                                (home_ / "data" / "Trash").string() + ")");
  EXPECT_TRUE(fs::exists(note));
}

TEST_F(WorkspaceCommands, MigrateInItsThreeStates) {
  fs::path earlier = home_ / "Quenfold Scripts";
  // Both present: nothing changes.
  write_file(earlier / "site" / "kept.txt");
  // The value says whether a folder was renamed; false is still a successful answer.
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
  // A check that follows links would report nothing here, as the target does not exist; the name
  // still counts as taken.
  fs::create_symlink(home_ / "nowhere", root_);
  EXPECT_EQ(*workspace_migrate(), false);
  EXPECT_TRUE(fs::is_directory(earlier));
}

}  // namespace
}  // namespace quenfold::app
