/*
 * Pins both directions of the browser's JSON protocol as text. Incoming messages are sorted by
 * classify_message() into replies, which carry an id and an outcome, and everything else, which
 * yields no value. Outgoing requests from cdp_request_text() are compared byte for byte, so key
 * order and spacing count.
 */
#include <gtest/gtest.h>

#include "src/browser/cdp_connection.h"

namespace quenfold::browser {
namespace {

using nlohmann::json;

TEST(ClassifyMessage, RepliesAndEvents) {
  struct Case {
    std::string text;
    std::optional<uint64_t> id;  // none: an event
    CdpOutcome outcome;
  };
  // An error key wins over a result, even when it is null, and without a string message the fixed
  // text stands in. Only an unsigned integer counts as an id: 1e2 parses as a floating-point
  // number, and so does 18446744073709551616, one above UINT64_MAX. An id without a result gives
  // null.
  const Case cases[] = {
      {R"({"id":1,"result":{"a":1}})", 1, json{{"a", 1}}},
      {R"({"id":0})", 0, json(nullptr)},
      {R"({"id":18446744073709551615,"result":2})", UINT64_MAX, json(2)},
      {R"({"id":7,"error":{"message":"No target"},"result":1})", 7,
       std::unexpected(std::string("No target"))},
      {R"({"id":7,"error":null})", 7, std::unexpected(std::string("The browser refused."))},
      {R"({"id":7,"error":{"code":1}})", 7, std::unexpected(std::string("The browser refused."))},
      {R"({"id":7,"error":{"message":3}})", 7,
       std::unexpected(std::string("The browser refused."))},
      {R"({"id":7,"error":"text"})", 7, std::unexpected(std::string("The browser refused."))},
      {R"({"id":"1","result":1})", std::nullopt, {}},
      {R"({"id":-1,"result":1})", std::nullopt, {}},
      {R"({"id":1.5,"result":1})", std::nullopt, {}},
      {R"({"id":1e2,"result":1})", std::nullopt, {}},
      {R"({"id":18446744073709551616,"result":1})", std::nullopt, {}},
      {R"({"method":"Page.loadEventFired","params":{}})", std::nullopt, {}},
      {R"([1,2])", std::nullopt, {}},
      {R"(3)", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto reply = classify_message(json::parse(c.text));
    ASSERT_EQ(reply.has_value(), c.id.has_value()) << c.text;
    // Events have no reply to look into; reading through the empty optional would be undefined.
    if (!reply) continue;
    EXPECT_EQ(reply->id, *c.id) << c.text;
    EXPECT_EQ(reply->outcome, c.outcome) << c.text;
  }
}

// No session leaves sessionId out, while an empty one is still written. Keys come out sorted, so
// flatten precedes targetId although it was given second.
TEST(CdpRequestText, CompactSortedWithSessionWhenPageLevel) {
  EXPECT_EQ(cdp_request_text(1, "Target.getTargets", json::object(), std::nullopt),
            R"({"id":1,"method":"Target.getTargets","params":{}})");
  EXPECT_EQ(cdp_request_text(3, "Page.enable", json::object(), ""),
            R"({"id":3,"method":"Page.enable","params":{},"sessionId":""})");
  EXPECT_EQ(
      cdp_request_text(2, "Target.attachToTarget", json{{"targetId", "T"}, {"flatten", true}},
                       "S1"),
      R"({"id":2,"method":"Target.attachToTarget","params":{"flatten":true,"targetId":"T"},"sessionId":"S1"})");
}

}  // namespace
}  // namespace quenfold::browser
