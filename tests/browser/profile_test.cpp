/*
 * Covers what happens before a browser is running: finding its executable, choosing and preparing
 * the profile folder, and reading the port file a started browser leaves there. Most tests are
 * tables of inputs and exact results, error texts included. Those that touch the disk work in a
 * temporary folder, so browsers installed on the machine do not matter. Only the settings test
 * reads files of the source tree.
 */
#include "src/browser/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace quenfold::browser {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The real table, with every path looked up below `root` instead of `/`.
std::optional<FoundBrowser> find_below(const fs::path& root) {
  // relative_path() drops the leading slash; without that, joining an absolute path would discard
  // root and look at the real system. The mapping stays inside the predicate, so the result still
  // carries the table's own path, such as /usr/bin/chromium.
  return find_browser(browser_candidates(), [&](const fs::path& p) {
    return names_regular_file(root / p.relative_path());
  });
}

TEST(FindBrowser, PrefersTheEarlierBrowserWhereverItLies) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::optional<std::string> name;
    std::string executable;
  };
  // Together the rows fix the order Google Chrome, Microsoft Edge, Brave, Chromium. All paths of
  // one browser are tried before the next browser's.
  const Case cases[] = {
      {{}, {}, std::nullopt, ""},
      {{"usr/bin/chromium"}, {}, "Chromium", "/usr/bin/chromium"},
      {{"usr/bin/chromium-browser"}, {}, "Chromium", "/usr/bin/chromium-browser"},
      // Chrome under its last path beats Edge under its first.
      {{"usr/bin/google-chrome", "opt/microsoft/msedge/msedge"},
       {},
       "Google Chrome",
       "/usr/bin/google-chrome"},
      {{"usr/bin/microsoft-edge", "usr/bin/brave-browser", "usr/bin/chromium"},
       {},
       "Microsoft Edge",
       "/usr/bin/microsoft-edge"},
      {{"usr/bin/brave-browser", "usr/bin/chromium"}, {}, "Brave", "/usr/bin/brave-browser"},
      // A folder of that name is not a browser.
      {{"usr/bin/chromium"}, {"opt/google/chrome/chrome"}, "Chromium", "/usr/bin/chromium"},
  };
  for (const auto& c : cases) {
    // A fresh root for each row, so files from an earlier row cannot satisfy a later one.
    TempDir root;
    for (const auto& f : c.files) write_file(root.path() / f, "");
    for (const auto& d : c.dirs) fs::create_directories(root.path() / d);
    auto found = find_below(root.path());
    ASSERT_EQ(found.has_value(), c.name.has_value()) << c.executable;
    if (found) {
      EXPECT_EQ(*found, (FoundBrowser{*c.name, c.executable}));
    }
  }
}

// What the settings name comes first, as "Chromium", when it is an absolute
// path to a file; otherwise the table decides.
TEST(FindBrowser, TakesTheNamedBrowserFirst) {
  TempDir root;
  const fs::path wrapper = root.path() / "testing/chromium-headless";
  write_file(wrapper, "");
  write_file(root.path() / "usr/bin/google-chrome", "");
  struct Case {
    std::string named;
    FoundBrowser found;
  };
  // The empty, relative, missing and folder names all fall back to Chrome, which the table finds
  // below root.
  const Case cases[] = {
      {wrapper.string(), {"Chromium", wrapper}},
      {"", {"Google Chrome", "/usr/bin/google-chrome"}},
      {"testing/chromium-headless", {"Google Chrome", "/usr/bin/google-chrome"}},
      {(root.path() / "testing/missing").string(), {"Google Chrome", "/usr/bin/google-chrome"}},
      {(root.path() / "testing").string(), {"Google Chrome", "/usr/bin/google-chrome"}},
  };
  for (const auto& c : cases) {
    auto found = find_browser(
        browser_candidates(),
        [&](const fs::path& p) {
          // The named wrapper already lies below root and is checked as it stands; table paths
          // such as /usr/bin/google-chrome get root put in front.
          return names_regular_file(
              p.string().starts_with(root.path().string()) ? p : root.path() / p.relative_path());
        },
        c.named);
    EXPECT_EQ(found, std::optional<FoundBrowser>(c.found)) << c.named;
  }
}

// The test build names the headless wrapper; the release settings name none.
TEST(FindBrowser, OnlyTheTestSettingsNameABrowser) {
  EXPECT_EQ(find_browser(),
            (std::optional<FoundBrowser>(FoundBrowser{
                "Chromium", fs::path(QUENFOLD_SOURCE_DIR) / "testing" / "chromium-headless"})));
  auto release =
      nlohmann::json::parse(read_file(fs::path(QUENFOLD_SOURCE_DIR) / "context" / "settings.json"));
  // The pointer looks for browser inside review, so the check also holds when review itself is
  // absent.
  EXPECT_FALSE(release.contains(nlohmann::json::json_pointer("/review/browser")));
}

TEST(FindBrowser, FollowsLinks) {
  TempDir root;
  write_file(root.path() / "real-brave", "");
  fs::create_directories(root.path() / "opt/brave.com/brave");
  fs::create_symlink(root.path() / "real-brave", root.path() / "opt/brave.com/brave/brave");
  // A link whose target does not exist: the check follows links, so this name must not count as a
  // file.
  fs::create_symlink(root.path() / "nowhere", root.path() / "opt/brave.com/brave/dangling");
  EXPECT_EQ(find_below(root.path())->name, "Brave");
  EXPECT_FALSE(names_regular_file(root.path() / "opt/brave.com/brave/dangling"));
}

TEST(BrowserProfileDir, SiteIdRule) {
  struct Case {
    std::string id;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"shop1", std::nullopt},
      {"MixedCase42", std::nullopt},
      {std::string(64, 'a'), std::nullopt},
      {"", "Not a site id: \"\""},
      {std::string(65, 'a'), "Not a site id: \"" + std::string(65, 'a') + "\""},
      {"my-shop", "Not a site id: \"my-shop\""},
      {"a_b", "Not a site id: \"a_b\""},
      {"café", "Not a site id: \"café\""},
      {"../x", "Not a site id: \"../x\""},
      {"a\"b\\c", "Not a site id: \"a\\\"b\\\\c\""},
      {std::string("t\tr\rn\nz\0e", 9), "Not a site id: \"t\\tr\\rn\\nz\\0e\""},
      {"\x1b\x7f\xc2\x85", "Not a site id: \"\\u{1b}\\u{7f}\\u{85}\""},
  };
  for (const auto& c : cases) {
    auto dir = browser_profile_dir("/data/app", c.id);
    if (c.error) {
      ASSERT_FALSE(dir) << c.id;
      EXPECT_EQ(dir.error(), *c.error);
    } else {
      ASSERT_TRUE(dir) << c.id;
      // The id is used unchanged as the last folder name, upper case included.
      EXPECT_EQ(*dir, fs::path("/data/app/browser-profile-iterate") / c.id);
    }
  }
}

TEST(ParseDevToolsActivePort, Table) {
  const std::string path = "/devtools/browser/4f1c-9a";
  struct Case {
    std::string text;
    std::optional<DevToolsPort> want;
  };
  // Both lines are trimmed, also of the no-break space and the ideographic space given here as
  // UTF-8 bytes, and lines after the second are ignored. A carriage return alone does not end a
  // line, so that text has no second line. The port must fit 16 bits: 65535 passes and 65536 does
  // not. The literal is split after \xa0 because the digits of 38211 would otherwise be read as
  // part of the hex escape.
  const Case cases[] = {
      // The real form: no final line feed.
      {"38211\n" + path, DevToolsPort{38211, path}},
      {"38211\n" + path + "\n", DevToolsPort{38211, path}},
      {"38211\r\n" + path + "\r\n", DevToolsPort{38211, path}},
      {"  38211 \n\t" + path + "  \nignored\n", DevToolsPort{38211, path}},
      {"\xc2\xa0"
       "38211\xe3\x80\x80\n" +
           path,
       DevToolsPort{38211, path}},
      {"0\n" + path, DevToolsPort{0, path}},
      {"+42\n" + path, DevToolsPort{42, path}},
      {"65535\n/devtools/browser/", DevToolsPort{65535, "/devtools/browser/"}},
      {"38211\r" + path, std::nullopt},
      {"38211\n", std::nullopt},
      {"38211", std::nullopt},
      {"", std::nullopt},
      {"abc\n" + path, std::nullopt},
      {"-1\n" + path, std::nullopt},
      {"+\n" + path, std::nullopt},
      {"65536\n" + path, std::nullopt},
      {"38211\n/devtools/page/1", std::nullopt},
      {"38211\n/devtools/browse", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_devtools_active_port(c.text), c.want) << c.text;
  }
}

TEST(DisableTranslation, PreferencesFixtures) {
  struct Case {
    const char* label;
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  // A file that does not parse as a JSON object is left byte for byte, and so is one that already
  // has the value false, odd spacing included. Otherwise only translate.enabled changes, but the
  // whole file is written anew, compact and with sorted keys: z, translate, a becomes a,
  // translate, z. A translate that is not an object is replaced by one. The length 18 takes in the
  // 15 characters after the NUL.
  const Case cases[] = {
      {"fresh", std::nullopt, R"({"translate":{"enabled":false}})"},
      {"already false", "{ \"translate\" : { \"enabled\" : false }, \"b\": 1 }\n",
       "{ \"translate\" : { \"enabled\" : false }, \"b\": 1 }\n"},
      {"true with siblings",
       R"({"z":1,"translate":{"enabled":true,"blocked":["fr"]},"a":{"y":2,"x":1}})",
       R"({"a":{"x":1,"y":2},"translate":{"blocked":["fr"],"enabled":false},"z":1})"},
      {"translate a number", R"({"translate":3})", R"({"translate":{"enabled":false}})"},
      {"enabled a string", R"({"translate":{"enabled":"no"}})",
       R"({"translate":{"enabled":false}})"},
      {"not JSON", "{\"translate\":", "{\"translate\":"},
      {"trailing text", "{} x", "{} x"},
      {"top-level array", "[1,2]", "[1,2]"},
      {"invalid UTF-8", "{\"a\":\"\xff\"}", "{\"a\":\"\xff\"}"},
      {"a NUL, then more", std::string("{}\0{\"translate\":1}", 18),
       std::string("{}\0{\"translate\":1}", 18)},
      {"201 levels", std::string(201, '[') + std::string(201, ']'),
       std::string(201, '[') + std::string(201, ']')},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path profile = dir.path() / "p";
    fs::path prefs = profile / "Default" / "Preferences";
    // In the fresh case not even the Default folder exists, so disable_translation() has to create
    // it.
    if (c.before) write_file(prefs, *c.before);
    disable_translation(profile);
    EXPECT_EQ(read_file(prefs), c.after) << c.label;
    // Only the file itself is left in the folder: the temporary one was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(prefs.parent_path()), {}), 1) << c.label;
  }
}

TEST(DisableTranslation, UnreadableFileIsLeftAlone) {
  TempDir dir;
  fs::path prefs = dir.path() / "Default" / "Preferences";
  fs::create_directories(prefs);  // a folder where the file should be
  disable_translation(dir.path());
  EXPECT_TRUE(fs::is_directory(prefs));
}

TEST(SpawnBrowser, CreatesAPrivateProfile) {
  TempDir dir;
  fs::path profile = dir.path() / "app" / "browser-profile-iterate" / "shop";
  // /bin/true ignores its arguments and exits at once with success, so what remains to check is
  // the profile prepared before the start.
  auto child = spawn_browser("/bin/true", profile, {"--x"}, "about:blank");
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->wait()->success());
  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. 0700 leaves the folder to its owner alone,
  // which matters as a browser profile holds cookies and logins.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(profile / "Default" / "Preferences"), R"({"translate":{"enabled":false}})");
}

TEST(SpawnBrowser, Failures) {
  TempDir dir;
  auto missing = spawn_browser(dir.path() / "no-such-browser", dir.path() / "p", {}, "about:blank");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't start the browser: No such file or directory (os error 2)");

  // A regular file in the middle of the profile path makes creating the folder fail, so this error
  // comes from the preparation, although /bin/true could be started. In the case above the profile
  // is fine and the start itself fails.
  write_file(dir.path() / "file", "");
  auto blocked = spawn_browser("/bin/true", dir.path() / "file" / "p", {}, "about:blank");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Can't prepare the browser profile: Not a directory (os error 20)");
}

}  // namespace
}  // namespace quenfold::browser
