#include "src/platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace quenfold::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(PrivateFolder, NewFoldersAndOnesLeftOpenBecomeTheUsersAlone) {
  testing::TempDir dir;
  // Made with its missing parents.
  ASSERT_TRUE(make_private_folder(dir / "a" / "b"));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  // One an earlier version left readable by others.
  fs::create_directories(dir / "old");
  ::chmod((dir / "old").c_str(), 0755);
  ASSERT_TRUE(make_private_folder(dir / "old"));
  EXPECT_EQ(mode_of(dir / "old"), 0700u);
  // A link is not a folder of ours to change.
  fs::create_directory_symlink(dir / "old", dir / "link");
  EXPECT_FALSE(make_private_folder(dir / "link"));
}

}  // namespace
}  // namespace quenfold::platform
