/*
 * Tests the file commands end to end, against real files in a home folder moved under /tmp. A call
 * goes through the bridge: the gate checks the command and window, the plug-in checks the paths
 * and does the work, and the resolver hands back the answer, which the test waits for. The tests
 * cover what is left on disk when a write is cut short or the bridge goes away, which paths are
 * refused, and that links and FIFOs neither lead outside nor hold a thread.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "context/grants.h"
#include "src/common/base64.h"
#include "src/shell/plugins.h"
#include "support/temp_home.h"
#include "support/test_limits.h"

namespace quenfold::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

struct Answer {
  bool ok;
  json value;  // the value, or the error text
};

class FsPluginTest : public ::testing::Test {
 protected:
  // The check that home lies under /tmp/ has to pass before anything is deleted, because the next
  // step removes the whole home. Only the resource folder is made again; a test makes the others
  // it needs.
  void SetUp() override {
    f = Folders::from_environment();
    ASSERT_TRUE(f.home.starts_with("/tmp/")) << "HOME was not moved before GLib read it";
    fs::remove_all(f.home);
    fs::create_directories(f.resource);
    auto grants = context::builtin_grants();
    ASSERT_TRUE(grants.has_value());
    auto checker = PermissionChecker::build(*grants, f);
    ASSERT_TRUE(checker.has_value());
    // One checker serves both the gate and the plug-in, so commands and paths are judged by the
    // same grants.
    auto shared = std::make_shared<const PermissionChecker>(std::move(*checker));
    bridge = std::make_unique<Bridge>(nullptr);
    bridge->set_plugin_gate(permission_gate(shared));
    install_fs_plugin(*bridge, shared, f);
  }

  // A call that never answers (a read held by a FIFO) fails the test
  // instead of hanging it.
  Answer call(const std::string& command, json args, const std::string& window = "main") {
    // Held by the resolver as well, since an answer may still come after the wait has been given
    // up and this function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c;
    c.name = "plugin:fs|" + command;
    c.args = std::move(args);
    c.window = window;
    c.resolver = Resolver([promise](bool ok, std::string text) {
      // Success carries JSON text and failure carries plain text. The latter is wrapped as a JSON
      // string, so a test compares value the same way for both.
      promise->set_value({ok, ok ? json::parse(text) : json(text)});
    });
    bridge->dispatch(std::move(c));
    if (future.wait_for(testing::test_limit(20s)) != std::future_status::ready)
      return {false, "no answer"};
    return future.get();
  }
  std::string data(const std::string& rel) const { return f.app_data + "/" + rel; }

  Folders f;
  std::unique_ptr<Bridge> bridge;
};

TEST_F(FsPluginTest, TextAndBinaryRoundTripsAndAppend) {
  EXPECT_TRUE(call("mkdir", {{"path", data("stores/webflow")}, {"recursive", true}}).ok);
  ASSERT_TRUE(
      call("write_text_file", {{"path", data("stores/studio.json")}, {"data", "{\n  \"a\": 1\n}"}})
          .ok);
  EXPECT_EQ(call("read_text_file", {{"path", data("stores/studio.json")}}).value,
            "{\n  \"a\": 1\n}");
  // Bytes travel as base64; every byte value survives.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Written out in full, so both directions are checked against a fixed text: the write must
  // decode it to the 256 bytes, and the read must give back this very text.
  const std::string b64 =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"
      "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx"
      "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq"
      "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj"
      "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  ASSERT_TRUE(call("write_file", {{"path", data("bin")}, {"data", b64}}).ok);
  std::ifstream in(data("bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_EQ(call("read_file", {{"path", data("bin")}}).value, b64);

  // Appending makes the file but not its folders: with logs/s missing the call fails, and after
  // the mkdir the same call succeeds.
  EXPECT_TRUE(call("write_text_file",
                   {{"path", data("logs/s/run.jsonl")}, {"data", "a\n"}, {"append", true}})
                  .ok == false);
  ASSERT_TRUE(call("mkdir", {{"path", data("logs/s")}, {"recursive", true}}).ok);
  ASSERT_TRUE(call("write_text_file",
                   {{"path", data("logs/s/run.jsonl")}, {"data", "a\n"}, {"append", true}})
                  .ok);
  ASSERT_TRUE(call("write_text_file",
                   {{"path", data("logs/s/run.jsonl")}, {"data", "b\n"}, {"append", true}})
                  .ok);
  EXPECT_EQ(call("read_text_file", {{"path", data("logs/s/run.jsonl")}}).value, "a\nb\n");
}

TEST_F(FsPluginTest, ReadDirGivesModificationTimesAndRenameMoves) {
  fs::create_directories(data("logs/site"));
  for (auto [name, age] : {std::pair{"old.jsonl", 300}, {"new.jsonl", 10}}) {
    std::ofstream(data(std::string("logs/site/") + name)) << name;
    // The two ages are 300 s and 10 s, so the times must lie 290 s apart. read_dir gives them in
    // milliseconds, hence 290,000, with a second of slack for the two readings of the clock.
    auto when = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    fs::last_write_time(data(std::string("logs/site/") + name), when);
  }
  auto listed = call("read_dir", {{"path", data("logs/site")}});
  ASSERT_TRUE(listed.ok) << listed.value;
  ASSERT_EQ(listed.value.size(), 2u);
  std::map<std::string, double> mtime;
  for (const auto& e : listed.value) {
    EXPECT_TRUE(e["isFile"].get<bool>());
    mtime[e["name"]] = e["mtime"];
  }
  EXPECT_NEAR(mtime["new.jsonl"] - mtime["old.jsonl"], 290'000, 1'000);

  ASSERT_TRUE(
      call("rename", {{"oldPath", data("logs/site/old.jsonl")}, {"newPath", data("moved")}}).ok);
  EXPECT_FALSE(call("exists", {{"path", data("logs/site/old.jsonl")}}).value.get<bool>());
  EXPECT_TRUE(call("exists", {{"path", data("moved")}}).value.get<bool>());
  // The 9 is the length of the file's content, which is its old name, old.jsonl.
  auto stat = call("stat", {{"path", data("moved")}});
  EXPECT_EQ(stat.value["size"], 9);
}

TEST_F(FsPluginTest, AFailedReplaceLeavesTheOldContent) {
  fs::create_directories(f.app_data);
  std::ofstream(data("f.json")) << "old";
  // A file-size limit makes the write of the new content fail half-way.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with an error; by default the signal would
  // end the test process.
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Only the soft limit is lowered, as an unprivileged process could not raise the hard one again.
  // Four bytes cannot hold the 14 of the new text. The limit covers the whole process, so it is
  // put back before the checks run and print.
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto answer = call("write_text_file", {{"path", data("f.json")}, {"data", "new and longer"}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(call("read_text_file", {{"path", data("f.json")}}).value, "old");
  // No temporary file is left beside it.
  EXPECT_EQ(call("read_dir", {{"path", f.app_data}}).value.size(), 1u);
}

// Sets a file's modification time `age` back.
void age_file(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// A temporary file is recognised by its whole name (a dot, the target's name, .quenfold- and six
// characters) and by its age. One just written may belong to a write still running and stays. A
// write clears those of its own target only; the start-up sweep clears those of other targets too,
// in the folder and below.
TEST_F(FsPluginTest, OnlyTheAppsOwnCutOffTemporaryFilesAreSwept) {
  using namespace std::chrono_literals;
  fs::create_directories(data("reports/site/old"));
  const std::map<std::string, std::chrono::seconds> files = {
      {".f.json.quenfold-Ab3xZ9", 120s},  // a cut-off write of f.json
      {".f.json.quenfold-Cd4yW0", 0s},    // a write of f.json still going
      {".g.json.quenfold-Ef5zV1", 120s},  // a cut-off write of another file
      {"f.json.Ab3xZ9", 120s},            // the merchant's own names
      {".f.json.quenfold-Ab3x", 120s},
      {"reports/site/.r.json.quenfold-Gh6aU2", 120s},
      {"reports/site/.r.json.quenfold-Ij7bT3", 0s},
  };
  for (const auto& [name, age] : files) {
    std::ofstream(data(name)) << "half";
    // Has to follow the writing, which sets the time to now.
    age_file(data(name), age);
  }
  auto present = [&] {
    std::set<std::string> found;
    for (const auto& [name, age] : files)
      if (fs::exists(data(name))) found.insert(name);
    return found;
  };

  // A write sweeps what cut-off writes of the same file left beside it.
  ASSERT_TRUE(call("write_text_file", {{"path", data("f.json")}, {"data", "new"}}).ok);
  std::set<std::string> left = present();
  EXPECT_FALSE(left.contains(".f.json.quenfold-Ab3xZ9"));
  // Exactly one of the seven is gone; the cut-off file of g.json waits for the start-up sweep.
  EXPECT_EQ(left.size(), files.size() - 1);
  EXPECT_EQ(call("read_text_file", {{"path", data("f.json")}}).value, "new");

  // The start-up sweep takes every cut-off one in the folder and below it.
  remove_stale_write_files(f.app_data);
  EXPECT_EQ(present(), (std::set<std::string>{".f.json.quenfold-Cd4yW0", "f.json.Ab3xZ9",
                                              ".f.json.quenfold-Ab3x",
                                              "reports/site/.r.json.quenfold-Ij7bT3"}));
}

// A refused append leaves the file as it was, so the page may write it again whole.
TEST_F(FsPluginTest, AnAppendCutHalfWayIsTakenBack) {
  fs::create_directories(f.app_data);
  std::ofstream(data("run.jsonl")) << "one\n";
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Room for the second line and two bytes of the third.
  small.rlim_cur = 10;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The first append takes the file from 4 to 8 bytes and fits. The second has 15 bytes and room
  // for 2, so part of it can reach the file before the error, and the file has to end at 8 again.
  auto answer =
      call("write_text_file", {{"path", data("run.jsonl")}, {"data", "two\n"}, {"append", true}});
  auto cut = call("write_text_file",
                  {{"path", data("run.jsonl")}, {"data", "three and more\n"}, {"append", true}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_TRUE(answer.ok);
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(call("read_text_file", {{"path", data("run.jsonl")}}).value, "one\ntwo\n");
}

// The program ending takes the bridge and its plug-ins with it while the
// page's last saves still run on the pool: each must still land, private.
TEST_F(FsPluginTest, WritesInFlightWhenTheBridgeGoesStillLand) {
  fs::create_directories(data("stores"));
  constexpr int kWrites = 64;
  // Sized once and never grown, so the references the resolvers use from other threads stay valid.
  std::vector<std::promise<bool>> answers(kWrites);
  for (int i = 0; i < kWrites; ++i) {
    Call c;
    c.name = "plugin:fs|write_text_file";
    c.args = json{{"path", data("stores/" + std::to_string(i) + ".json")}, {"data", "saved"}};
    c.window = "main";
    c.resolver = Resolver([&answers, i](bool ok, std::string) { answers[i].set_value(ok); });
    bridge->dispatch(std::move(c));
  }
  // Goes before any answer is read, so writes still queued or running have to finish without the
  // bridge.
  bridge.reset();
  for (int i = 0; i < kWrites; ++i) {
    ASSERT_TRUE(answers[i].get_future().get()) << i;
    const std::string file = data("stores/" + std::to_string(i) + ".json");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "saved");
  }
}

TEST_F(FsPluginTest, RefusalsNeverReachTheFileSystem) {
  fs::create_directories(f.home + "/Documents");
  // The expected text is the refusal itself, so a plain file error would not pass. rename names
  // the path that was refused, here the new one, and data("a") is never made, so the paths are
  // judged before the old file is looked for.
  struct Row {
    const char* command;
    json args;
    std::string error;
  } rows[] = {
      {"read_dir", {{"path", f.home + "/Documents"}}, "forbidden path: " + f.home + "/Documents"},
      {"write_text_file",
       {{"path", f.resource + "/x"}, {"data", "x"}},
       "forbidden path: " + f.resource + "/x"},
      {"remove", {{"path", f.resource}}, "forbidden path: " + f.resource},
      {"rename",
       {{"oldPath", data("a")}, {"newPath", f.home + "/b"}},
       "forbidden path: " + f.home + "/b"},
      {"read_file",
       {{"path", data("../../../../.bashrc")}},
       "forbidden path: " + data("../../../../.bashrc")},
      {"nonsense", {{"path", data("x")}}, "Command plugin:fs|nonsense not allowed by ACL"},
  };
  for (const auto& row : rows) {
    auto answer = call(row.command, row.args);
    EXPECT_FALSE(answer.ok) << row.command;
    EXPECT_EQ(answer.value, row.error);
  }
  EXPECT_EQ(call("read_text_file", {{"path", data("x")}}, "chat").value,
            "Command plugin:fs|read_text_file not allowed by ACL");
  EXPECT_FALSE(fs::exists(f.home + "/b"));
  EXPECT_TRUE(fs::exists(f.resource));
}

TEST_F(FsPluginTest, HandlesReadWriteAndSeek) {
  fs::create_directories(f.app_data);
  auto rid = call("open", {{"path", data("h")}, {"read", true}, {"write", true}, {"create", true}});
  ASSERT_TRUE(rid.ok) << rid.value;
  // "aGVsbG8=" is "hello".
  EXPECT_EQ(call("write", {{"rid", rid.value}, {"data", "aGVsbG8="}}).value, 5);
  // The write leaves the position at 5, the end of the file, so the seek back to 1 is needed
  // before the read can find anything.
  EXPECT_EQ(call("seek", {{"rid", rid.value}, {"offset", 1}, {"whence", "start"}}).value, 1);
  EXPECT_EQ(call("read", {{"rid", rid.value}, {"len", 3}}).value, "ZWxs");  // "ell"
  EXPECT_EQ(call("fstat", {{"rid", rid.value}}).value["size"], 5);
  // Closing goes through the resource table and not through a command. The id is dead from then
  // on, and a later read with it is refused.
  EXPECT_TRUE(resources().close(rid.value.get<uint32_t>()));
  EXPECT_EQ(call("read", {{"rid", rid.value}, {"len", 3}}).value, "resource id is invalid");
}

// Everything below `folder`, with each file's content, to see that nothing
// outside changed.
std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> out;
  // Links to folders are listed but not entered, so the walk stays within the folder. Entries that
  // are not regular files keep an empty text.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string content;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path());
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    out[entry.path().string()] = content;
  }
  return out;
}

// Each of the four places is tried with each of the eight operations, all aimed at entry or below
// it. Whatever part of that path is the link, the call must be refused by the path check and leave
// the outside folder as it was.
TEST_F(FsPluginTest, LinksOutOfTheWorkspaceAreRefusedWhereverTheyStand) {
  const std::string outside = f.home + "/outside";
  const std::string site = f.home + "/Quenfold Studio/site";
  struct Place {
    const char* name;
    std::string link;    // planted here
    std::string target;  // pointing there
  } places[] = {
      {"the root's child", site, outside},
      {"a middle folder", site + "/a", outside},
      {"the last part", site + "/a/b/entry", outside + "/entry"},
      {"a dangling last part", site + "/a/b/entry", outside + "/missing"},
  };
  const std::string entry = site + "/a/b/entry";
  // For rename only the new path passes through the link; the old one is a plain file in the
  // workspace, so the refusal must come from the target. remove is refused even where the link is
  // entry itself.
  struct Operation {
    const char* command;
    json args;
  } operations[] = {
      {"write_text_file", {{"path", entry}, {"data", "written"}}},
      {"write_text_file", {{"path", entry}, {"data", "appended"}, {"append", true}}},
      {"create", {{"path", entry}}},
      {"rename", {{"oldPath", f.home + "/Quenfold Studio/keep"}, {"newPath", entry}}},
      {"remove", {{"path", entry}, {"recursive", true}}},
      {"mkdir", {{"path", entry + "/new"}, {"recursive", true}}},
      {"read_text_file", {{"path", entry}}},
      {"read_dir", {{"path", entry}}},
  };
  for (const auto& place : places) {
    for (const auto& operation : operations) {
      // Everything is built anew, since the last round left its link behind. remove_all takes a
      // link away without following it.
      fs::remove_all(f.home + "/Quenfold Studio");
      fs::remove_all(outside);
      fs::create_directories(outside + "/a/b/entry");
      std::ofstream(outside + "/a/b/entry/file") << "outside";
      fs::create_directories(outside + "/entry");
      std::ofstream(outside + "/entry/file") << "outside";
      fs::create_directories(site + "/a/b");
      std::ofstream(f.home + "/Quenfold Studio/keep") << "keep";
      // The folder made above may stand where the link belongs, and create_symlink fails on a name
      // that exists.
      fs::remove_all(place.link);
      fs::create_symlink(place.target, place.link);
      auto before = tree_of(outside);

      auto answer = call(operation.command, operation.args);
      EXPECT_FALSE(answer.ok) << operation.command << " through " << place.name;
      // An error from the file system, such as a missing file, would not do: the dangling link has
      // to be refused like the rest.
      EXPECT_TRUE(answer.value.get<std::string>().starts_with("forbidden path: "))
          << operation.command << " through " << place.name << ": " << answer.value;
      EXPECT_EQ(tree_of(outside), before) << operation.command << " through " << place.name;
    }
  }
}

// What a site's notes folder may hold that is not the note it claims to
// be: each read answers at once, refuses what is not a regular file or is
// over the bound, and never reads past the bound.
TEST_F(FsPluginTest, AReadTakesOnlyARegularFileWithinItsBound) {
  // 1 << 20 is 1048576. The bound itself is still allowed: edge.json has exactly that many bytes
  // and is read, over.json has one more and is not.
  constexpr int64_t kBound = 1 << 20;
  const std::string site = f.home + "/Quenfold Studio/site";
  const std::string day = site + "/notes/2026-03-01";
  fs::create_directories(day + "/folder.json");
  fs::create_directories(data("stores"));
  std::ofstream(data("stores/quenfold-app-data.json")) << R"({"accessTokenV2":"secret"})";
  std::ofstream(day + "/note.json") << R"({"note":"x"})";
  std::ofstream(day + "/edge.json") << std::string(kBound, ' ');
  std::ofstream(day + "/over.json") << std::string(kBound + 1, ' ');
  ASSERT_EQ(::mkfifo((day + "/fifo.json").c_str(), 0644), 0);
  { std::ofstream(site + "/big.bin"); }
  fs::resize_file(site + "/big.bin", 2ull << 30);  // sparse: 2 GiB that take no room
  // Two steps up from the day's folder is the site, so the link stays in the workspace and is
  // followed; the refusal then gives the target's size under the link's name.
  fs::create_symlink("../../big.bin", day + "/big.json");
  fs::create_symlink(data("stores/quenfold-app-data.json"), day + "/app.json");
  fs::create_symlink("note.json", day + "/alias.json");
  // A bound of 0 is a real bound, so the 12 bytes of note.json are too many. Leaving the bound out
  // does not open the way to a FIFO or to a link out of the workspace: both are refused just the
  // same.
  struct Row {
    const char* name;
    std::optional<int64_t> bound;
    bool ok;
    std::string answer;  // the text, or the error
  } rows[] = {
      {"note.json", kBound, true, R"({"note":"x"})"},
      {"alias.json", kBound, true, R"({"note":"x"})"},
      {"edge.json", kBound, true, std::string(kBound, ' ')},
      {"note.json", 0, false, day + "/note.json is too large to read: 12 bytes, more than 0"},
      {"over.json", kBound, false,
       day + "/over.json is too large to read: 1048577 bytes, more than 1048576"},
      {"big.json", kBound, false,
       day + "/big.json is too large to read: 2147483648 bytes, more than 1048576"},
      {"fifo.json", kBound, false, day + "/fifo.json is not a regular file"},
      {"fifo.json", std::nullopt, false, day + "/fifo.json is not a regular file"},
      {"folder.json", kBound, false, day + "/folder.json is not a regular file"},
      {"app.json", kBound, false, "forbidden path: " + day + "/app.json"},
      {"app.json", std::nullopt, false, "forbidden path: " + day + "/app.json"},
  };
  for (const auto& row : rows) {
    json args = {{"path", day + "/" + row.name}};
    if (row.bound) args["maxBytes"] = *row.bound;
    auto answer = call("read_text_file", args);
    EXPECT_EQ(answer.ok, row.ok) << row.name;
    EXPECT_EQ(answer.value, row.answer) << row.name;
    auto bytes = call("read_file", args);
    EXPECT_EQ(bytes.ok, row.ok) << row.name;
    EXPECT_EQ(bytes.value, row.ok ? common::encode_base64(row.answer) : row.answer) << row.name;
  }
  EXPECT_EQ(call("read_text_file", {{"path", day + "/note.json"}, {"maxBytes", -1}}).value,
            "invalid args `maxBytes`: below 0");
}

// Nothing the file work opens can hold one of its threads: every opening
// of a FIFO answers at once.
TEST_F(FsPluginTest, NoOpeningWaitsOnAFifo) {
  const std::string site = f.home + "/Quenfold Studio/site";
  fs::create_directories(site);
  const std::string fifo = site + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string refusal = fifo + " is not a regular file";
  // Opening a FIFO normally waits until the other end is opened too, and nobody opens it here. A
  // call that waited would end as "no answer" and fail the comparison.
  struct Row {
    const char* command;
    json args;
    std::string error;
  } rows[] = {
      {"read_text_file", {{"path", fifo}}, refusal},
      {"open", {{"path", fifo}, {"read", true}}, refusal},
      {"open", {{"path", fifo}, {"write", true}}, refusal},
      {"read_text_file_lines", {{"path", fifo}}, refusal},
      {"write_text_file", {{"path", fifo}, {"data", "x"}, {"append", true}}, refusal},
      {"truncate", {{"path", fifo}}, refusal},
      {"copy_file", {{"fromPath", fifo}, {"toPath", site + "/copy"}}, refusal},
      {"read_dir", {{"path", fifo}}, "failed to read directory " + fifo + ": Not a directory"},
  };
  std::ofstream(site + "/file") << "x";
  for (const auto& row : rows) {
    auto answer = call(row.command, row.args);
    EXPECT_FALSE(answer.ok) << row.command;
    EXPECT_EQ(answer.value, row.error) << row.command;
  }
  auto onto = call("copy_file", {{"fromPath", site + "/file"}, {"toPath", fifo}});
  EXPECT_EQ(onto.value, refusal);
  EXPECT_TRUE(call("stat", {{"path", fifo}}).ok);
  // The copy from the FIFO was refused without leaving an empty target behind.
  EXPECT_FALSE(fs::exists(site + "/copy"));
}

}  // namespace
}  // namespace quenfold::shell
