/*
 * Runs the wrangler functions against a fake wrangler package, installed by real npm and pnpm into
 * a temporary project. The suite lays out the project once; each test then picks the fake tool's
 * behaviour through environment variables and compares the JSON answer. Refused arguments, a
 * missing tool and a timeout all give "ran" false, while a tool that ran and failed still gives
 * its code and output. Secrets must reach the tool but never show in the answer. The environment
 * is shared by the whole process, so it is reset around each test.
 */
#include "src/deploy/wrangler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/tool_env.h"

namespace quenfold::deploy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ToolEnv;

// The answer with npm's own warning lines taken out of "output": the package
// manager's wording is its own.
json without_npm_warnings(json answer) {
  if (!answer.contains("output")) return answer;
  std::string text = answer["output"], kept;
  // Each line is taken with its line end, so what is kept stays byte for byte the same. A last
  // line without a line end runs to the end of the text.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    if (!line.starts_with("npm warn ")) kept += line;
    start = end;
  }
  answer["output"] = kept;
  return answer;
}

const fs::path kTesting = fs::path(QUENFOLD_SOURCE_DIR) / "testing";

// One fixture project with the fake wrangler package installed by real npm.
class Wrangler : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these folders and must leave the installed
  // packages as they are.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name into this array, so it cannot be a constant string.
    char pattern[] = "/tmp/quenfold-wrangler-XXXXXX";
    project_ = new fs::path(mkdtemp(pattern));
    // The file: dependency points at a local folder, which lets the install below work offline.
    ToolEnv::write(*project_ / "package.json",
                   R"({"name":"fixture","private":true,"devDependencies":{"wrangler":"file:)" +
                       (kTesting / "fake-tools" / "wrangler").string() + R"("}})");
    ToolEnv::sh("npm install --offline --no-audit --no-fund --loglevel=error", *project_);
    // pnpm installs again before it runs anything in a folder that npm laid
    // out, so it gets a copy laid out by itself.
    pnpm_project_ = new fs::path(*project_ / "pnpm");
    fs::create_directories(*pnpm_project_);
    fs::copy_file(*project_ / "package.json", *pnpm_project_ / "package.json");
    // The store path leads to the folder above, inside the temporary project, so the teardown
    // removes it as well.
    ToolEnv::sh((kTesting / "node_modules" / ".bin" / "pnpm").string() +
                    " install --offline --reporter=silent --store-dir ../.pnpm-store",
                *pnpm_project_);
  }
  static void TearDownTestSuite() {
    // The pnpm project lies inside this folder, so one removal covers both.
    fs::remove_all(*project_);
    delete project_;
    delete pnpm_project_;
  }
  void SetUp() override {
    // Set before each test, because one test replaces the path with a folder that does not exist.
    env_.set_path({kTesting / "node_modules" / ".bin", "/usr/local/bin", "/usr/bin", "/bin"});
  }
  void TearDown() override {
    // Without this, a mode set by one test would change how the tool behaves in the next.
    unsetenv("FAKE_WRANGLER_MODE");
    unsetenv("FAKE_WRANGLER_COUNT");
  }
  // A manager other than "pnpm" gets the npm project. A refused name such as "yarn" is therefore
  // tried in a working folder, and the refusal can come only from the name.
  static std::string dir(std::string_view manager = "npm") {
    return (manager == "pnpm" ? *pnpm_project_ : *project_).string();
  }

  ToolEnv env_;
  static fs::path* project_;
  static fs::path* pnpm_project_;
};
fs::path* Wrangler::project_ = nullptr;
fs::path* Wrangler::pnpm_project_ = nullptr;

TEST_F(Wrangler, WhoamiThroughNpmAndPnpm) {
  const std::string text =
      "Getting User settings...\n👋 You are logged in as fake@quenfold.invalid\n"
      "▲ [WARNING] fake wrangler\n";
  for (const char* manager : {"npm", "pnpm"}) {
    SCOPED_TRACE(manager);
    json answer = wrangler_whoami(dir(manager), manager);
    EXPECT_EQ(without_npm_warnings(answer), json({{"ran", true}, {"code", 0}, {"output", text}}));
    // npm takes the command line as it is: no warning about its options.
    EXPECT_EQ(answer["output"].get<std::string>().find("cli config"), std::string::npos)
        << answer["output"];
  }
}

TEST_F(Wrangler, DeploymentsArgumentsAndEnvironment) {
  // The fake tool prints its environment and arguments, so this output shows what the child
  // process was really given.
  json plain = without_npm_warnings(wrangler_deployments(dir(), "npm", "site-worker", false));
  EXPECT_EQ(
      plain["output"],
      "Deployment ID: dep-1\nWorker: site-worker\nNO_COLOR=1 CI=1 WRANGLER_SEND_METRICS=false\n"
      "args: deployments list --name site-worker\n");
  json listed = wrangler_deployments(dir("pnpm"), "pnpm", "site-worker", true);
  // With the last argument true, the output must itself parse as JSON.
  json parsed = json::parse(listed["output"].get<std::string>());
  EXPECT_EQ(parsed[0]["args"], json({"deployments", "list", "--name", "site-worker", "--json"}));
}

TEST_F(Wrangler, RefusedArgumentsStartNothing) {
  const json not_run = {{"ran", false}};
  // 63 characters is the longest worker name that runs; the loop starts with 64, which is refused.
  EXPECT_EQ(wrangler_deployments(dir(), "npm", std::string(63, 'a'), false)["ran"], true);
  for (const std::string& name : {std::string(64, 'a'), std::string(""), std::string("a.b"),
                                  std::string("a b"), std::string("café")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(wrangler_deployments(dir(), "npm", name, false), not_run);
  }
  for (const char* manager : {"NPM", "yarn", ""}) {
    EXPECT_EQ(wrangler_whoami(dir(manager), manager), not_run) << manager;
  }
  // The folder must be a real directory: a file and a missing path are both refused.
  EXPECT_EQ(wrangler_whoami(dir() + "/package.json", "npm"), not_run);
  EXPECT_EQ(wrangler_whoami(dir() + "/missing", "npm"), not_run);
  // This stays last, since npm can no longer be found once the path is replaced.
  env_.set_path({"/nonexistent"});
  EXPECT_EQ(wrangler_whoami(dir(), "npm"), not_run);
}

// A loopback port standing in for the package registry; counts who connects.
class RecordingRegistry {
 public:
  // Port 0 lets the system choose a free port, and getsockname then tells which one it was. The
  // socket does not block, so that counting can stop when no client is waiting.
  RecordingRegistry() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RecordingRegistry() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Nothing is accepted until this is called: clients wait in the listen queue, and here they are
  // taken out and counted. An empty queue makes accept give -1, which ends the loop. The total is
  // kept between calls.
  int connections() {
    while (int client = accept(fd_, nullptr, nullptr)) {
      if (client < 0) break;
      close(client);
      ++connections_;
    }
    return connections_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  int connections_ = 0;
};

TEST_F(Wrangler, AProjectWithoutWranglerInstallsNothing) {
  RecordingRegistry registry;
  // The package managers inherit this variable, so an attempt to fetch wrangler would connect to
  // the local port and be counted.
  setenv("npm_config_registry", registry.url().c_str(), 1);
  // This folder lies inside the npm project, which has wrangler installed. The copy in the parent
  // folder must not count as the project's own.
  fs::path bare = fs::path(dir()) / "bare";
  fs::create_directories(bare);
  ToolEnv::write(bare / "package.json", R"({"name":"bare","private":true})");
  for (const char* manager : {"npm", "pnpm"}) {
    SCOPED_TRACE(manager);
    EXPECT_EQ(wrangler_whoami(bare.string(), manager), json({{"ran", false}}));
    EXPECT_EQ(wrangler_deployments(bare.string(), manager, "site-worker", true),
              json({{"ran", false}}));
    EXPECT_EQ(wrangler_secret_put(bare.string(), manager, "QUENFOLD_DEPLOY_HOOK", "v"),
              json({{"ran", false}, {"ok", false}}));
  }
  // The projects that have it still run it, with the registry unreachable.
  EXPECT_EQ(wrangler_whoami(dir("pnpm"), "pnpm")["ran"], true);
  EXPECT_EQ(wrangler_whoami(dir(), "npm")["ran"], true);
  unsetenv("npm_config_registry");
  // Read after the last tool has ended, so that a connection made by any of the runs is included.
  EXPECT_EQ(registry.connections(), 0);
  EXPECT_FALSE(fs::exists(bare / "node_modules"));
}

TEST_F(Wrangler, WhatTheToolPrintsComesBackAsIs) {
  // A tool that exits with 1 has still run: "ran" stays true and the code and text are passed on.
  const struct {
    std::string mode, count;
    json answer;
  } cases[] = {
      {"stderr-only", "", {{"ran", true}, {"code", 1}, {"output", "✘ [ERROR] Not logged in.\n"}}},
      {"exit1", "", {{"ran", true}, {"code", 1}, {"output", "partial\nfailed\n"}}},
      {"invalid-utf8", "", {{"ran", true}, {"code", 0}, {"output", "stderr is fine\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    setenv("FAKE_WRANGLER_MODE", c.mode.c_str(), 1);
    EXPECT_EQ(without_npm_warnings(wrangler_whoami(dir(), "npm")), c.answer);
  }
  setenv("FAKE_WRANGLER_MODE", "repeat", 1);
  std::string e4000;
  for (int i = 0; i < 4000; ++i) e4000 += "é";
  // The output is cut at 4000 characters, not bytes: "é" takes two bytes, so 8000 bytes come back.
  // One character more, 4001, gives the same text.
  for (const char* count : {"4000", "4001"}) {
    setenv("FAKE_WRANGLER_COUNT", count, 1);
    EXPECT_EQ(without_npm_warnings(wrangler_whoami(dir(), "npm"))["output"], e4000) << count;
  }
}

TEST_F(Wrangler, HangingToolIsEndedAtTheLimit) {
  setenv("FAKE_WRANGLER_MODE", "sleep", 1);
  // A tool stopped at the limit gives the same answer as one that never started, with no code and
  // no partial output.
  EXPECT_EQ(wrangler_whoami(dir(), "npm", std::chrono::milliseconds(3000)), json({{"ran", false}}));
  EXPECT_EQ(wrangler_secret_put(dir("pnpm"), "pnpm", "QUENFOLD_DEPLOY_HOOK", "v",
                                std::chrono::milliseconds(3000)),
            json({{"ran", false}, {"ok", false}}));
}

TEST_F(Wrangler, SecretGoesInOnStdinAndComesBackHidden) {
  // The tab is part of the secret and must be accepted; the value still has to be found and hidden
  // in what the tool prints back.
  const std::string value = "s3cr\tet";
  for (const char* manager : {"npm", "pnpm"}) {
    SCOPED_TRACE(manager);
    json answer = without_npm_warnings(
        wrangler_secret_put(dir(manager), manager, "QUENFOLD_WEBHOOK_TOKEN", value));
    EXPECT_EQ(answer,
              json({{"ran", true},
                    {"ok", true},
                    {"code", 0},
                    {"output", "Got [hidden]\nStored [hidden] as QUENFOLD_WEBHOOK_TOKEN\n"}}));
  }
  // In this mode too, the answer is expected with plain "\n" line ends.
  setenv("FAKE_WRANGLER_MODE", "crlf", 1);
  EXPECT_EQ(without_npm_warnings(
                wrangler_secret_put(dir(), "npm", "QUENFOLD_DEPLOY_HOOK", "q-7f3#"))["output"],
            "Got [hidden]\nStored [hidden] as QUENFOLD_DEPLOY_HOOK\n");
}

TEST_F(Wrangler, HiddenBeforeTheCut) {
  setenv("FAKE_WRANGLER_MODE", "pad", 1);
  // The answer is cut at 600 characters: 588 of padding and the 12 of "Got [hidden]" fill it
  // exactly. Were the cut made first, 8 characters of the secret would be left after "Got ", too
  // few to match the 40-character value, and they would show.
  setenv("FAKE_WRANGLER_COUNT", "588", 1);
  const std::string value(40, 'v');
  std::string output = wrangler_secret_put(dir(), "npm", "QUENFOLD_DEPLOY_HOOK", value)["output"];
  EXPECT_EQ(output, std::string(588, 'x') + "Got [hidden]");
  EXPECT_EQ(output.find('v'), std::string::npos);
}

TEST_F(Wrangler, SecretArgumentRules) {
  const json not_run = {{"ran", false}, {"ok", false}};
  // The limit on a secret is 2048 bytes, not characters: "€" takes three bytes, so 683 of them
  // make 2049, one too many.
  std::string euro683;
  for (int i = 0; i < 683; ++i) euro683 += "€";
  // Names must match exactly, with no change of case and no trimming. A value that ends in a line
  // break is refused, not shortened.
  const std::pair<std::string, std::string> refused[] = {
      {"quenfold_deploy_hook", "v"},
      {" QUENFOLD_DEPLOY_HOOK", "v"},
      {"OTHER", "v"},
      {"QUENFOLD_DEPLOY_HOOK", ""},
      {"QUENFOLD_DEPLOY_HOOK", std::string(2049, 'a')},
      {"QUENFOLD_DEPLOY_HOOK", euro683},
      {"QUENFOLD_DEPLOY_HOOK", "v\r\n"},
      {"QUENFOLD_DEPLOY_HOOK", "v\n"},
  };
  for (const auto& [name, value] : refused) {
    // The trace gives the size of the value, which tells the long ones apart without printing
    // them.
    SCOPED_TRACE(name + " " + std::to_string(value.size()));
    EXPECT_EQ(wrangler_secret_put(dir(), "npm", name, value), not_run);
  }
  EXPECT_EQ(wrangler_secret_put(dir(), "yarn", "QUENFOLD_DEPLOY_HOOK", "v"), not_run);
  // Exactly 2048 bytes is still accepted, and a value this long is hidden whole.
  json longest = without_npm_warnings(
      wrangler_secret_put(dir(), "npm", "QUENFOLD_DEPLOY_HOOK", std::string(2048, 'a')));
  EXPECT_EQ(longest["ok"], true);
  EXPECT_EQ(longest["output"], "Got [hidden]\nStored [hidden] as QUENFOLD_DEPLOY_HOOK\n");
}

TEST(RedactOutput, ScansOnAfterEachMatch) {
  // The search goes on after the end of a match: "aa" is taken at 0, the scan resumes at 2, and
  // the single "a" left there stays.
  EXPECT_EQ(redact_output("aaa", "aa"), "[hidden]a");
  // Carriage returns are dropped from the output while line feeds stay.
  EXPECT_EQ(redact_output("x\rAB\r\nAB", "AB"), "x[hidden]\n[hidden]");
  // A secret with a control character inside is still matched whole. The literals are split
  // because "b" is a hex digit and would otherwise be read as part of the escape.
  EXPECT_EQ(redact_output("a\x01"
                          "b",
                          "a\x01"
                          "b"),
            "[hidden]");
}

}  // namespace
}  // namespace quenfold::deploy
