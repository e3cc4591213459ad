/*
 * Runs HeldFolder on a small real tree to show that work beneath a held folder succeeds and that
 * no link leads out of it. SetUp gives root and outside a "b/file" with different content, so
 * reading it back tells which side was touched. The parameterized tests run once for each
 * Resolution and expect the same answers from both.
 */
#include "src/platform/held_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace quenfold::platform {
namespace {

namespace fs = std::filesystem;
using Resolution = HeldFolder::Resolution;

class HeldFolderTest : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    base = testing::kTempHome + "/held";
    fs::remove_all(base);
    fs::create_directories(root + "/a/b");
    fs::create_directories(outside + "/b");
    std::ofstream(root + "/a/b/file") << "inside";
    std::ofstream(outside + "/b/file") << "outside";
  }
  HeldFolder hold() {
    auto held = HeldFolder::open(root, GetParam());
    EXPECT_TRUE(held.has_value());
    return std::move(*held);
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string base;
  std::string root = testing::kTempHome + "/held/root";
  std::string outside = testing::kTempHome + "/held/outside";
};

TEST_P(HeldFolderTest, WorksBeneathTheFolder) {
  HeldFolder held = hold();
  // O_EXCL makes the call fail on an existing file, so success means that the file was created
  // here.
  auto fd = held.open_beneath("a/b/new", O_WRONLY | O_CREAT | O_EXCL, 0640);
  ASSERT_TRUE(fd.has_value()) << fd.error().text();
  EXPECT_EQ(::write(fd->get(), "x", 1), 1);
  EXPECT_EQ(read(root + "/a/b/new"), "x");

  auto parent = held.parent_of("a/b/file");
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(parent->second, "file");
  // parent_of answers an open descriptor for "a/b" and the last name apart from it, so the rename
  // does not walk the path again.
  EXPECT_EQ(::renameat(parent->first.get(), "file", parent->first.get(), "moved"), 0);
  EXPECT_EQ(read(root + "/a/b/moved"), "inside");

  ASSERT_TRUE(held.make_folders("a/c/d", 0755).has_value());
  EXPECT_TRUE(fs::is_directory(root + "/a/c/d"));
  EXPECT_TRUE(held.make_folders("a/c/d", 0755).has_value()) << "an existing folder is fine";
}

// The folder was held before the link was swapped in: what the kernel or the
// walk resolves later cannot follow it out.
TEST_P(HeldFolderTest, ALinkSwappedInAfterTheFolderWasHeldIsRefused) {
  HeldFolder held = hold();
  fs::remove_all(root + "/a");
  // With this link followed, "a/b/file" would name the existing outside/b/file.
  fs::create_symlink(outside, root + "/a");

  // EXDEV is the kernel's answer when a path leaves the folder it must stay beneath; the walk has
  // to give the same code.
  EXPECT_EQ(held.open_beneath("a/b/file", O_RDONLY).error().code, EXDEV);
  EXPECT_EQ(held.open_beneath("a/b/new", O_WRONLY | O_CREAT, 0644).error().code, EXDEV);
  EXPECT_EQ(held.parent_of("a/b/file").error().code, EXDEV);
  EXPECT_FALSE(held.make_folders("a/b/c", 0755).has_value());
  EXPECT_FALSE(fs::exists(outside + "/b/new"));
  EXPECT_FALSE(fs::exists(outside + "/b/c"));
  EXPECT_EQ(read(outside + "/b/file"), "outside");
}

TEST_P(HeldFolderTest, RemovingATreeRemovesLinksInsideWithoutFollowingThem) {
  fs::create_symlink(outside, root + "/a/b/out");
  HeldFolder held = hold();
  ASSERT_TRUE(remove_tree_at(held.fd(), "a").has_value());
  EXPECT_FALSE(fs::exists(root + "/a"));
  EXPECT_EQ(read(outside + "/b/file"), "outside");
  // A second removal reports that the name is gone; it is not counted as success.
  EXPECT_EQ(remove_tree_at(held.fd(), "a").error().code, ENOENT);
}

TEST(HeldFolder, AFolderReachedThroughALinkIsNotHeld) {
  std::string base = testing::kTempHome + "/held-link";
  fs::remove_all(base);
  fs::create_directories(base + "/real");
  fs::create_symlink(base + "/real", base + "/link");
  for (auto resolution : {Resolution::kKernel, Resolution::kWalk}) {
    // The trailing slash matters: with it, the system follows the link even when asked not to
    // follow a last component, so a plain no-follow open would not refuse this path.
    auto held = HeldFolder::open(base + "/link/", resolution);
    EXPECT_FALSE(held.has_value());
    // Shows that the refusal above is due to the link and not to the folder.
    EXPECT_TRUE(HeldFolder::open(base + "/real", resolution).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, HeldFolderTest,
                         ::testing::Values(Resolution::kKernel, Resolution::kWalk));

}  // namespace
}  // namespace quenfold::platform
