/*
 * Takes PNG screenshots of the reviewed page and evaluates expressions in it, both through
 * DevTools calls on the open session. Each coroutine holds its own copy of the session pointer, so
 * the connection object outlives the wait even if the review is stopped meanwhile. A failed call
 * and an exception in the page both end as error text, while an evaluation without a usable value
 * gives null.
 */
#include "src/iterate/capture.h"

// GCC 12 misreads Asio's coroutine frame allocator (its operator new and
// delete do match) once the frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quenfold::iterate {

using nlohmann::json;

asio::awaitable<Outcome> iterate_screenshot(std::optional<Clip> clip) {
  auto session = current_session();
  if (!session) co_return std::unexpected(session.error());
  // Refused before the browser is asked: a clip 0.5 wide fails here, while x and y go through as
  // they are.
  if (clip && (clip->width < 1 || clip->height < 1)) {
    co_return std::unexpected(std::string("Nothing to capture there."));
  }
  json params = {{"format", "png"}};
  if (clip) {
    params["clip"] = {{"x", clip->x},
                      {"y", clip->y},
                      {"width", clip->width},
                      {"height", clip->height},
                      {"scale", 1}};
  }
  auto reply = co_await browser::cdp_call(*session, std::string("Page.captureScreenshot"),
                                          std::move(params), true);
  if (!reply) co_return std::unexpected(reply.error());
  if (reply->is_object()) {
    if (auto data = reply->find("data"); data != reply->end() && data->is_string()) {
      co_return *data;
    }
  }
  co_return std::unexpected(std::string("The browser returned no image."));
}

asio::awaitable<Outcome> iterate_eval(std::string expression, std::optional<int64_t> context) {
  auto session = current_session();
  if (!session) co_return std::unexpected(session.error());
  json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  if (context) params["contextId"] = *context;
  auto reply = co_await browser::cdp_call(*session, std::string("Runtime.evaluate"),
                                          std::move(params), true);
  if (!reply) co_return std::unexpected(reply.error());
  if (!reply->is_object()) co_return json(nullptr);
  // An exception in the page arrives inside a successful reply, so it has to be looked for here.
  // The exception's own description is preferred, then the general `text`, then a fixed sentence.
  if (auto details = reply->find("exceptionDetails"); details != reply->end()) {
    if (details->is_object()) {
      auto exception = details->find("exception");
      if (exception != details->end() && exception->is_object()) {
        auto description = exception->find("description");
        if (description != exception->end() && description->is_string()) {
          co_return std::unexpected(description->get<std::string>());
        }
      }
      auto text = details->find("text");
      if (text != details->end() && text->is_string()) {
        co_return std::unexpected(text->get<std::string>());
      }
    }
    co_return std::unexpected(std::string("the page threw"));
  }
  auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) co_return json(nullptr);
  // An expression that gives undefined has no "value" member and comes back as null.
  co_return result->value("value", json(nullptr));
}

}  // namespace quenfold::iterate
