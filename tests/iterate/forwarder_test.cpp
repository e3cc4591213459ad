// The pure parts of the review: the address rule, the event filter, the
// failed-request report and its table, the shop hosts, the target listing and
// the emulation rule.

#include <gtest/gtest.h>

#include "src/iterate/event_forwarder.h"
#include "src/iterate/review_start.h"
#include "src/iterate/viewport.h"

namespace quenfold::iterate {
namespace {

using nlohmann::json;

TEST(CheckReviewUrl, Table) {
  const std::string refused =
      "Only https pages open for a review, or http on this computer (localhost), not ";
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"https://shop.example/page?x=1", ""},
      {"https://example.com:8443/", ""},
      {"http://localhost:4321/", ""},
      {"HTTP://LocalHost:4321/A", ""},
      {"http://127.1:8080/", ""},
      {"http://[::1]:3000/", ""},
      {"http://127.0.0.1/", ""},
      {"shop.example", "Not a web address: shop.example"},
      {"", "Not a web address: "},
      {"http://shop.example/", refused + "http://shop.example/"},
      {"http://localhost./", refused + "http://localhost./"},
      {"http://0.0.0.0/", refused + "http://0.0.0.0/"},
      {"ftp://localhost/", refused + "ftp://localhost/"},
      {"file:///tmp/a.html", refused + "file:///tmp/a.html"},
      {"about:blank", refused + "about:blank"},
  };
  for (const auto& c : cases) {
    auto checked = check_review_url(c.url);
    if (c.error.empty()) {
      // gtest evaluates the streamed text just when the check fails, so `error()` is not called on
      // an accepted address.
      EXPECT_TRUE(checked) << c.url << ": " << checked.error();
    } else {
      // This has to be an ASSERT: the next line reads `error()`, which an accepted address does
      // not have.
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// The two domains passed in are treated differently: shopify.com matches itself and its
// subdomains, while myshopify.com matches by its subdomains and not alone. The match respects the
// dot before the domain, so notshopify.com fails, and a domain name in the path does not count.
// Text that is no address gives false rather than an error.
TEST(IsShopHost, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"https://cdn.quenfold.io/x.js", true},
      {"https://QUENFOLD.example/", true},
      {"https://shopify.com/", true},
      {"https://checkout.Shopify.com/a", true},
      {"https://myshop.myshopify.com/cart", true},
      {"https://myshopify.com/", false},
      {"https://notshopify.com/", false},
      {"https://example.com/shopify.com", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& [url, shop] : cases) {
    EXPECT_EQ(is_shop_host(url, "shopify.com", "myshopify.com"), shop) << url;
  }
}

// Whichever of `?` and `#` comes first ends the result, so `x#z?y` becomes `x`. The rest comes
// back as it was, with `é` not percent-encoded.
TEST(StripQuery, CutsAtTheFirstQueryOrFragment) {
  EXPECT_EQ(strip_query("https://a.quenfold.io/x?y=1#z"), "https://a.quenfold.io/x");
  EXPECT_EQ(strip_query("https://a.quenfold.io/x#z?y"), "https://a.quenfold.io/x");
  EXPECT_EQ(strip_query("https://a.quenfold.io/é"), "https://a.quenfold.io/é");
}

// Builds the event that puts a request into the table. The nested braces become JSON objects
// because every inner pair starts with a string.
json sent(const std::string& id, const std::string& url) {
  return {{"method", "Network.requestWillBeSent"},
          {"params", {{"requestId", id}, {"request", {{"url", url}}}}}};
}
// `status` is taken as JSON so that a test can pass a float or a string. The id `r` is never
// recorded through `sent`, so a report made from this event must take its address from the
// response itself.
json response(const json& status, const std::string& url) {
  return {{"method", "Network.responseReceived"},
          {"params", {{"requestId", "r"}, {"response", {{"status", status}, {"url", url}}}}}};
}
// `extra` is merged over the params, which lets a test add `errorText` or `canceled`, or leave
// both out.
json failed(const std::string& id, json extra = json::object()) {
  json params = {{"requestId", id}};
  params.update(extra);
  return {{"method", "Network.loadingFailed"}, {"params", params}};
}

TEST(NetworkLogEntry, ErrorResponses) {
  NetworkLog log;
  const std::string shop = "https://cdn.quenfold.io/a.js?v=2#top";
  auto report = network_log_entry(response(404, shop), log);
  ASSERT_TRUE(report);
  // The address loses `?v=2#top`. `error` stays empty because the server did answer; the status
  // says what went wrong.
  EXPECT_EQ(*report, json::parse(R"({"method":"Network.failed","params":
      {"url":"https://cdn.quenfold.io/a.js","status":404,"error":""}})"));
  // A status of 399 is not yet an error, and another host's 404 is not reported.
  EXPECT_FALSE(network_log_entry(response(399, shop), log));
  EXPECT_FALSE(network_log_entry(response(404, "https://other.example/a.js"), log));
  // The status must be a JSON integer: 404.0 is equal in value but stored as a float, so it gives
  // no report, and neither do a negative number or a string.
  EXPECT_FALSE(network_log_entry(response(404.0, shop), log));
  EXPECT_FALSE(network_log_entry(response(-404, shop), log));
  EXPECT_FALSE(network_log_entry(response("404", shop), log));
  // Responses leave the table alone; entries come from requestWillBeSent.
  EXPECT_TRUE(log.urls.empty());
}

TEST(NetworkLogEntry, FailedLoadsOfRecordedRequests) {
  NetworkLog log;
  // Recording a request gives no report by itself. The failure event carries an id but no address,
  // so the address has to be kept from here until the load ends.
  EXPECT_FALSE(network_log_entry(sent("1", "https://cdn.quenfold.io/a?x"), log));
  EXPECT_FALSE(network_log_entry(sent("2", "https://other.example/b"), log));
  auto report = network_log_entry(failed("1", {{"errorText", "net::ERR_CONNECTION_REFUSED"}}), log);
  ASSERT_TRUE(report);
  // Status 0 stands for a load that got no response, and the browser's error text then fills
  // `error`.
  EXPECT_EQ((*report)["params"], json({{"url", "https://cdn.quenfold.io/a"},
                                       {"status", 0},
                                       {"error", "net::ERR_CONNECTION_REFUSED"}}));
  EXPECT_FALSE(network_log_entry(failed("1"), log));  // already removed
  EXPECT_FALSE(network_log_entry(failed("2"), log));  // never recorded

  // Without an `errorText` the report falls back to the word "failed".
  network_log_entry(sent("3", "https://cdn.quenfold.io/c"), log);
  EXPECT_EQ((*network_log_entry(failed("3"), log))["params"]["error"], "failed");

  // A canceled load is not reported, yet it still removes its entry: the second failure of id 4 is
  // not canceled and finds nothing.
  network_log_entry(sent("4", "https://cdn.quenfold.io/d"), log);
  EXPECT_FALSE(network_log_entry(failed("4", {{"canceled", true}}), log));
  EXPECT_FALSE(network_log_entry(failed("4"), log));

  // A finished load drops its entry as well, so a later failure under that id has no address to
  // report.
  network_log_entry(sent("5", "https://cdn.quenfold.io/e"), log);
  network_log_entry({{"method", "Network.loadingFinished"}, {"params", {{"requestId", "5"}}}}, log);
  EXPECT_FALSE(network_log_entry(failed("5"), log));

  // A redirect under the same id takes the new shop address, not another host.
  network_log_entry(sent("6", "https://cdn.quenfold.io/first"), log);
  network_log_entry(sent("6", "https://shop.quenfold.io/second"), log);
  network_log_entry(sent("6", "https://other.example/third"), log);
  EXPECT_EQ((*network_log_entry(failed("6"), log))["params"]["url"],
            "https://shop.quenfold.io/second");
}

// The size is checked before the new entry goes in. Ids 0 to 499 make 500 entries, and id 500
// still fits, giving 501. Id 501 then finds more than 500, empties the table and records itself,
// leaving 1.
TEST(NetworkLogEntry, TableIsEmptiedPastItsBound) {
  NetworkLog log;
  for (int i = 0; i < 500; ++i) {
    network_log_entry(sent(std::to_string(i), "https://cdn.quenfold.io/" + std::to_string(i)), log);
  }
  network_log_entry(sent("500", "https://cdn.quenfold.io/500"), log);
  EXPECT_EQ(log.urls.size(), 501u);
  network_log_entry(sent("501", "https://cdn.quenfold.io/501"), log);
  EXPECT_EQ(log.urls.size(), 1u);
  // Emptying costs the reports of requests still open: id 7 is forgotten without an error, while
  // id 501, recorded after the emptying, still reports.
  EXPECT_FALSE(network_log_entry(failed("7"), log));
  EXPECT_TRUE(network_log_entry(failed("501"), log));
}

// A frame counts as the main one when it has no `parentId` key; even a null value there rules it
// out. Console calls pass for type `error` alone, and a detach passes only for the session given,
// S1. Raw network events stay back, and a missing or non-string method gives false instead of
// throwing.
TEST(IsForwardedEvent, Table) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"method":"closed"})", true},
      {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F","url":"u"}}})", true},
      {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"F","parentId":null}}})", false},
      {R"({"method":"Runtime.bindingCalled","params":{"name":"__quenfoldStudio"}})", true},
      {R"({"method":"Runtime.bindingCalled","params":{"name":"other"}})", false},
      {R"({"method":"Runtime.exceptionThrown","params":{}})", true},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"error"}})", true},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"warning"}})", false},
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"assert"}})", false},
      {R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1"}})", true},
      {R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S2"}})", false},
      {R"({"method":"Target.detachedFromTarget","params":{}})", false},
      {R"({"method":"Network.requestWillBeSent","params":{}})", false},
      {R"({"params":{}})", false},
      {R"({"method":7})", false},
  };
  for (const auto& [text, forwarded] : cases) {
    EXPECT_EQ(is_forwarded_event(json::parse(text), "S1"), forwarded) << text;
  }
}

// Order and duplicates are kept, hence A, B, A. Entries without a type, without a string
// `targetId`, or that are not objects are skipped one by one, and a value that is not an array
// gives an empty list.
TEST(PageTargetIds, KeepsPagesInOrder) {
  json infos = json::parse(R"([{"type":"page","targetId":"A"},{"type":"browser_ui","targetId":"U"},
      {"type":"page"},{"targetId":"X"},{"type":"page","targetId":5},{"type":"page","targetId":"B"},
      {"type":"page","targetId":"A"},7])");
  EXPECT_EQ(page_target_ids(infos), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_TRUE(page_target_ids(json::object()).empty());
}

// `inner` is compared with the wanted width, and a difference of one pixel is tolerated: 769
// against 768 needs no override, 770 does. When the width already fits, or `inner` is 0, the width
// is left alone, but mobile still needs an override, sent with width 0. `nullopt` means that
// nothing has to be overridden.
TEST(ViewportMetricsParams, Table) {
  struct Case {
    uint32_t width;
    bool mobile;
    double inner;
    std::optional<json> params;
  };
  // A zero for width, height or scale tells the browser not to override that value.
  auto override_of = [](uint32_t w, bool m) {
    return json{{"width", w}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", m}};
  };
  const Case cases[] = {
      {768, false, 767, std::nullopt},
      {768, false, 768, std::nullopt},
      {768, false, 769, std::nullopt},
      {768, false, 770, override_of(768, false)},
      {390, true, 500, override_of(390, true)},
      {390, true, 390, override_of(0, true)},
      {390, false, 0, std::nullopt},
      {390, true, 0, override_of(0, true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewport_metrics_params(c.width, c.mobile, c.inner), c.params)
        << c.width << " " << c.mobile << " " << c.inner;
  }
}

}  // namespace
}  // namespace quenfold::iterate
