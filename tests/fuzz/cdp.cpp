// A message from the browser's DevTools socket: what reads as JSON prints and
// reads back as itself and is classified the same again; a reply's id is the
// message's own.

#include "src/browser/cdp_connection.h"
#include "tests/fuzz/fuzz_target.h"

namespace browser = quenfold::browser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = quenfold::fuzz::as_text(data, size);
  auto message = browser::read_cdp_text(text);
  if (!message) return 0;
  FUZZ_EXPECT(text.find('\0') == std::string_view::npos);
  auto reply = browser::classify_message(*message);
  auto again = browser::read_cdp_text(message->dump());
  FUZZ_EXPECT(again && *again == *message);
  auto reply_again = browser::classify_message(*again);
  FUZZ_EXPECT(reply.has_value() == reply_again.has_value());
  if (!reply) return 0;
  FUZZ_EXPECT(reply->id == reply_again->id && reply->outcome == reply_again->outcome);
  FUZZ_EXPECT((*message)["id"] == nlohmann::json(reply->id));
  // The request the client would send with that id reads back with it.
  auto request = browser::read_cdp_text(browser::cdp_request_text(
      reply->id, "Runtime.evaluate", message->value("params", nlohmann::json::object()), "s"));
  FUZZ_EXPECT(request && (*request)["id"] == nlohmann::json(reply->id));
  return 0;
}
