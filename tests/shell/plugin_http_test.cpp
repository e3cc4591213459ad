/*
 * Runs the HTTP plug-in against a local HTTPS server, entering through a Bridge as a page's call
 * would. A request is a sequence: fetch checks the address and yields an id, fetch_send with that
 * id yields status and headers, and fetch_read_body is repeated until a chunk says done. The
 * fixture wraps this: call blocks for one answer, fetch_all runs the whole sequence, and tests
 * that must act while a call is pending use send and wait apart. The server is shared by the
 * suite, while each test gets its own bridge and permission checker.
 */
#include <fmt/core.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "context/grants.h"
#include "src/common/base64.h"
#include "src/platform/process.h"
#include "src/shell/http_client.h"
#include "src/shell/plugins.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"
#include "support/test_limits.h"

namespace quenfold::shell {
namespace {

using quenfold::testing::eventually;
using quenfold::testing::test_limit;

using nlohmann::json;
using namespace std::chrono_literals;

// A refusal keeps its text as a JSON string, so tests can compare value with a plain literal
// whether or not the call succeeded.
struct Answer {
  bool ok;
  json value;  // the value, or the error text
};

using quenfold::testing::HttpsServer;
using quenfold::testing::kTestKeys;

class HttpPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new HttpsServer(kTestKeys + "/localhost.pem", kTestKeys + "/localhost.key");
  }
  static void TearDownTestSuite() { delete server; }

  void SetUp() override {
    auto grants = context::builtin_grants();
    ASSERT_TRUE(grants.has_value());
    auto checker = PermissionChecker::build(*grants, Folders::from_environment());
    ASSERT_TRUE(checker.has_value());
    // One checker serves both the gate in front of the bridge and the plug-in itself, so the two
    // judge a call by the same grants.
    auto shared = std::make_shared<const PermissionChecker>(std::move(*checker));
    bridge = std::make_unique<Bridge>(nullptr);
    bridge->set_plugin_gate(permission_gate(shared));
    install_http_plugin(*bridge, shared);
  }

  // Hands the call on and returns: by then the plug-in holds the call (it
  // runs on the caller's thread), waiting or answered.
  std::future<Answer> send(const std::string& command, json args) {
    // The callback shares ownership of the promise because an answer may come long after send has
    // returned. It must be answered once only: a second set_value would throw std::future_error.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Call c;
    c.name = "plugin:http|" + command;
    c.args = std::move(args);
    c.window = "main";
    // Only a success carries JSON. Error text is wrapped as a JSON string instead, since parsing a
    // plain sentence would throw.
    c.resolver = Resolver([promise](bool ok, std::string text) {
      promise->set_value({ok, ok ? json::parse(text) : json(text)});
    });
    bridge->dispatch(std::move(c));
    return future;
  }
  // A call that stays unanswered becomes a failed Answer reading "no answer", so a test fails
  // instead of hanging. Once an answer was taken the future is spent; wait for each one once.
  static Answer wait(std::future<Answer>& future, std::chrono::seconds limit = 20s) {
    if (future.wait_for(test_limit(limit)) != std::future_status::ready)
      return {false, "no answer"};
    return future.get();
  }
  Answer call(const std::string& command, json args) {
    auto future = send(command, std::move(args));
    return wait(future);
  }

  static std::string b64(const std::string& text) { return common::encode_base64(text); }

  // fetch, fetch_send and every fetch_read_body until the end.
  struct Full {
    // Holds the fetch_send answer, or whichever step failed first, so checking head.ok covers the
    // whole sequence.
    Answer head;
    std::string body;
  };
  Full fetch_all(json request) {
    Full out;
    auto rid = call("fetch", std::move(request));
    // An address or header refused by fetch has no id to go on with, so its error is returned in
    // the head's place.
    if (!rid.ok) return {rid, ""};
    out.head = call("fetch_send", {{"rid", rid.value}});
    if (out.head.ok) read_to_end(rid.value, out);
    return out;
  }
  // Every fetch_read_body until the end; a failure takes the head's place.
  void read_to_end(const json& rid, Full& out) {
    // Ends on done or on the first failure, a timed-out wait included. Bytes are appended before
    // done is looked at, so data that comes with the last chunk is kept.
    while (true) {
      auto chunk = call("fetch_read_body", {{"rid", rid}});
      if (!chunk.ok) {
        out.head = chunk;
        return;
      }
      out.body += *common::decode_base64(chunk.value["data"].get<std::string>());
      if (chunk.value["done"] == true) return;
    }
  }

  static HttpsServer* server;
  std::unique_ptr<Bridge> bridge;
};

HttpsServer* HttpPluginTest::server = nullptr;

TEST_F(HttpPluginTest, MethodsAndBodiesReachTheServer) {
  struct Case {
    std::string method;
    std::string type;
    std::string body;
  };
  // The form body holds "%20" and the PATCH body a non-ASCII letter: both must come back
  // unchanged, neither escaped again nor converted on the way.
  const std::vector<Case> cases = {
      {"GET", "", ""},
      {"POST", "application/x-www-form-urlencoded",
       "grant_type=authorization_code&client_id=c%201&code_verifier=v"},
      {"POST", "application/json", R"({"items":[{"id":"a"}]})"},
      {"PATCH", "application/json", R"({"items":[{"id":"b","fieldData":{"name":"Ä"}}]})"},
      {"DELETE", "application/json", R"({"items":[{"id":"c"}]})"},
  };
  for (const auto& c : cases) {
    // json::array keeps this a list of [name, value] pairs. With bare braces nlohmann would see
    // pairs that start with a string and build an object.
    json headers = json::array({{"accept", "application/json"}, {"Authorization", "Bearer t"}});
    if (!c.type.empty()) headers.push_back({"content-type", c.type});
    json request = {{"method", c.method}, {"url", server->url("/echo?x=1")}, {"headers", headers}};
    // Bodies travel as base64 text. GET leaves the field out altogether, and the server must then
    // see an empty body.
    if (!c.body.empty()) request["body"] = b64(c.body);
    auto full = fetch_all(request);
    // Must stop the test here: after a failure value is a string, and looking up "status" in a
    // string throws.
    ASSERT_TRUE(full.head.ok) << c.method << ": " << full.head.value;
    EXPECT_EQ(full.head.value["status"], 200);
    EXPECT_EQ(full.head.value["statusText"], "OK");
    EXPECT_EQ(full.head.value["url"], server->url("/echo?x=1"));
    auto echo = json::parse(full.body);
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(echo["path"], "/echo?x=1");
    EXPECT_EQ(echo["body"], c.body) << c.method;
    EXPECT_EQ(echo["headers"]["authorization"], "Bearer t");
    // Only the caller's content type, never one made up on the way.
    EXPECT_EQ(echo["headers"].value("content-type", ""), c.type) << c.method;
    // Under Expect: 100-continue a client may hold back its body until the server agrees, so the
    // header must not be added to these requests.
    EXPECT_FALSE(echo["headers"].contains("expect"));
  }
}

TEST_F(HttpPluginTest, StatusAndRetryAfterComeBeforeTheBody) {
  auto full = fetch_all({{"method", "GET"}, {"url", server->url("/limited")}});
  // A 429 is still a successful call: ok tells whether a response came, not whether its status is
  // a good one.
  ASSERT_TRUE(full.head.ok) << full.head.value;
  EXPECT_EQ(full.head.value["status"], 429);
  EXPECT_EQ(full.head.value["statusText"], "Too Many Requests");
  const json& headers = full.head.value["headers"];
  // Headers come back as pairs too, and the whole pair is compared, so the name has to arrive in
  // lower case.
  EXPECT_NE(std::find(headers.begin(), headers.end(), json::array({"retry-after", "3"})),
            headers.end())
      << headers;
  EXPECT_EQ(full.body, R"({"message":"Too many requests"})");

  // The head arrives while the body has not even begun (its server never
  // ends it).
  auto rid = call("fetch", {{"url", server->url("/chunks?n=0&hang=1")}});
  ASSERT_TRUE(rid.ok);
  auto head = call("fetch_send", {{"rid", rid.value}});
  EXPECT_EQ(head.value["status"], 200) << head.value;
  // Nobody reads this body and it never ends, so the request is ended by hand.
  ASSERT_TRUE(call("fetch_cancel_body", {{"rid", rid.value}}).ok);
}

TEST_F(HttpPluginTest, ABodyArrivesInSeveralChunks) {
  // The server sends each part only once asked to, after the read of it is
  // waiting: every read answers a part of its own.
  auto rid = call("fetch", {{"url", server->url("/chunks?n=3&step=parts")}});
  ASSERT_TRUE(rid.ok) << rid.value;
  // Sent step by step, because fetch_all would wait for the first part before anything had asked
  // the server for it.
  Full full{call("fetch_send", {{"rid", rid.value}}), ""};
  ASSERT_TRUE(full.head.ok) << full.head.value;
  bool done = false;
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(done);
    // The read goes out first and stays pending while a second request to /step releases one part.
    // Waiting on the read before that request would block until the time limit.
    auto next = send("fetch_read_body", {{"rid", rid.value}});
    ASSERT_TRUE(fetch_all({{"url", server->url("/step?key=parts")}}).head.ok);
    Answer chunk = wait(next);
    ASSERT_TRUE(chunk.ok) << chunk.value;
    EXPECT_EQ(common::decode_base64(chunk.value["data"].get<std::string>()),
              fmt::format("part{};", i));
    done = chunk.value["done"] == true;
  }
  // The end may be reported with part2 or by a later read without data. Both are accepted, and the
  // empty body below proves that nothing follows the third part.
  if (!done) read_to_end(rid.value, full);
  EXPECT_TRUE(full.head.ok) << full.head.value;
  EXPECT_EQ(full.body, "");
}

TEST_F(HttpPluginTest, CancelAbortsWaitingForTheHeadAndMidBody) {
  // A server that never answers: the caller's time limit cancels it.
  auto rid = call("fetch", {{"url", server->url("/hang")}});
  ASSERT_TRUE(rid.ok);
  // Uses send, not call, because the answer has to be still outstanding when the cancel arrives.
  auto head = send("fetch_send", {{"rid", rid.value}});
  ASSERT_TRUE(call("fetch_cancel", {{"rid", rid.value}}).ok);
  // A cancel has to answer the waiting call itself. Were it ignored, wait would give "no answer"
  // after its limit and the comparison would fail.
  EXPECT_EQ(wait(head, 5s).value, "Request cancelled");
  EXPECT_EQ(call("fetch_send", {{"rid", rid.value}}).value, "resource id is invalid");

  rid = call("fetch", {{"url", server->url("/chunks?n=1&ms=0&hang=1")}});
  ASSERT_TRUE(call("fetch_send", {{"rid", rid.value}}).ok);
  // With n=1 this read takes the only part, so the next one finds nothing and is still waiting
  // when the body is cancelled.
  auto first = call("fetch_read_body", {{"rid", rid.value}});
  EXPECT_EQ(common::decode_base64(first.value["data"].get<std::string>()), "part0;");
  auto rest = send("fetch_read_body", {{"rid", rid.value}});
  ASSERT_TRUE(call("fetch_cancel_body", {{"rid", rid.value}}).ok);
  EXPECT_EQ(wait(rest, 5s).value, "Request cancelled");
}

TEST_F(HttpPluginTest, ANewPageCancelsTheOldPagesRequests) {
  auto rid = call("fetch", {{"url", server->url("/hang")}});
  ASSERT_TRUE(rid.ok);
  auto head = send("fetch_send", {{"rid", rid.value}});
  // Takes no id: the pending call must be answered and its id forgotten, which the later read with
  // the same id checks.
  cancel_http_requests();
  EXPECT_EQ(wait(head, 5s).value, "Request cancelled");
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid.value}}).value, "resource id is invalid");
}

TEST_F(HttpPluginTest, ManyRequestsRunAtOnce) {
  // The server answers none of the sixteen until all of them have arrived:
  // a client that ran them one after another would never get an answer.
  constexpr int kCount = 16;
  const std::string url = server->url(fmt::format("/gather?key=many&n={}", kCount));
  std::vector<std::future<Answer>> heads;
  std::vector<json> rids;
  for (int i = 0; i < kCount; ++i) {
    auto rid = call("fetch", {{"url", url}});
    ASSERT_TRUE(rid.ok) << rid.value;
    rids.push_back(rid.value);
    // Waiting for the head inside this loop would block on the first request, as the server holds
    // it until the sixteenth has come.
    heads.push_back(send("fetch_send", {{"rid", rid.value}}));
  }
  for (int i = 0; i < kCount; ++i) {
    Full full{wait(heads[i]), ""};
    ASSERT_TRUE(full.head.ok) << full.head.value;
    EXPECT_EQ(full.head.value["status"], 200);
    read_to_end(rids[i], full);
    EXPECT_EQ(full.body, fmt::format("all {} arrived", kCount));
  }
}

// Whether a connection to the server on 127.0.0.1 is established, as the
// kernel lists this machine's TCP sockets.
bool connected_to(const std::string& port) {
  // The first line holds the column titles and is skipped.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  const std::string remote = fmt::format("0100007F:{:04X}", std::stoi(port));
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    // State 01 is ESTABLISHED. Matching the remote column picks the client's end of a connection;
    // the server's own end has the port in the local column.
    if (peer == remote && state == "01") return true;
  }
  return false;
}

TEST_F(HttpPluginTest, IdleConnectionsCloseAndTheNextRequestConnectsAgain) {
  auto first = fetch_all({{"url", server->url("/echo")}});
  ASSERT_TRUE(first.head.ok) << first.head.value;
  // Kept for the next request while the app is busy...
  EXPECT_TRUE(connected_to(server->port()));
  // ...and closed once it has been idle for the time kept.
  keep_idle_connections_for(100ms);
  // The outcome is stored first, so that the longer time is set again before the check and before
  // the next request.
  const bool closed = eventually([&] { return !connected_to(server->port()); }, 10s);
  keep_idle_connections_for(20s);
  EXPECT_TRUE(closed);
  auto again = fetch_all({{"url", server->url("/echo")}});
  ASSERT_TRUE(again.head.ok) << again.head.value;
  EXPECT_EQ(again.head.value["status"], 200);
  EXPECT_EQ(json::parse(again.body)["path"], "/echo");
}

TEST_F(HttpPluginTest, OnlyHttpsAddressesOfTheScopeAreFetched) {
  const std::string http = "http://127.0.0.1:" + server->port() + "/echo";
  // All four are refused by fetch itself, before there is an id; a loopback host does not make
  // plain http acceptable.
  for (const std::string& url : {http, std::string("http://localhost:4321/"),
                                 std::string("file:///etc/passwd"), std::string("not a url")}) {
    EXPECT_EQ(call("fetch", {{"url", url}}).value,
              "url not allowed on the configured scope: " + url);
  }
  // A redirect down to plain http is not followed.
  auto full = fetch_all({{"url", server->url("/to-http")}});
  EXPECT_FALSE(full.head.ok);
  // A redirect within https is.
  full = fetch_all({{"url", server->url("/to-echo")}});
  ASSERT_TRUE(full.head.ok) << full.head.value;
  // The head reports the address finally reached, not the one asked for.
  EXPECT_EQ(full.head.value["url"], server->url("/echo"));
  // Header text may not carry a line break into the request.
  full = fetch_all(
      {{"url", server->url("/echo")}, {"headers", json::array({{"x", "a\r\nInjected: 1"}})}});
  EXPECT_EQ(full.head.value, "invalid header `x`");
}

TEST_F(HttpPluginTest, OnlyCertificatesOfTrustedAuthoritiesAreAccepted) {
  // localhost and *.localhost resolve to loopback and match the certificate.
  auto full = fetch_all({{"url", server->url("/echo", "localhost")}});
  EXPECT_TRUE(full.head.ok) << full.head.value;
  full = fetch_all({{"url", server->url("/echo", "shop.myshopify.localhost")}});
  EXPECT_TRUE(full.head.ok) << full.head.value;

  quenfold::testing::TempDir dir;
  const std::string cert = (dir.path() / "other.pem").string();
  const std::string key = (dir.path() / "other.key").string();
  platform::SpawnOptions make;
  make.program = "/usr/bin/openssl";
  make.args = {"req",
               "-x509",
               "-newkey",
               "rsa:2048",
               "-nodes",
               "-days",
               "2",
               "-subj",
               "/CN=localhost",
               "-addext",
               "subjectAltName=DNS:localhost,IP:127.0.0.1",
               "-keyout",
               key,
               "-out",
               cert};
  auto made = platform::run(make, test_limit(30s));
  ASSERT_TRUE(made && made->status && made->status->success());
  HttpsServer other(cert, key);
  full = fetch_all({{"url", other.url("/echo")}});
  // Has to stop on an unexpected success, where value would be an object and reading it as a
  // string would throw.
  ASSERT_FALSE(full.head.ok);
  EXPECT_NE(full.head.value.get<std::string>().find("certificate"), std::string::npos)
      << full.head.value;
}

}  // namespace
}  // namespace quenfold::shell
