/*
 * Sets the reviewed page's width over the browser's DevTools protocol, first by resizing the real
 * window and then, where that falls short, by device-metrics emulation. iterate_viewport drives
 * it: it drops any earlier override, measures the window's frame, has fit_window resize, waits for
 * the page's readings to settle and lets viewport_metrics_params decide whether an override is
 * still needed. The clearing comes first because a reading under an old override would give the
 * emulated width. Failed window calls are tolerated; a failed metrics or emulation call ends the
 * command with its error.
 */
#include "src/iterate/viewport.h"

// GCC 12 misreads Asio's coroutine frame allocator (its operator new and
// delete do match) once the frames are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cmath>
#include <limits>

namespace quenfold::iterate {

using nlohmann::json;
using std::chrono::milliseconds;

namespace {

constexpr uint32_t kDesktopWidth = 1440;

double number_or_zero(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

double bounds_number(const json& bounds, const char* name) {
  if (!bounds.is_object()) return 0;
  auto it = bounds.find(name);
  return it == bounds.end() ? 0 : number_or_zero(*it);
}

// Gives null for a missing name or for bounds that aren't an object; the check comes first because
// value() throws on anything but an object.
json copied(const json& bounds, const char* name) {
  if (!bounds.is_object()) return nullptr;
  return bounds.value(name, json(nullptr));
}

bool is_normal(const json& bounds) {
  return bounds.is_object() && bounds.value("windowState", json()) == "normal";
}

// What the window adds around the page: outer 1456 and inner 1440 give 16. The negated test also
// turns NaN into 0, and the upper limit is tested before the cast because converting an
// out-of-range double to uint32_t is undefined.
uint32_t frame_width(const ViewportMetrics& metrics) {
  double frame = metrics.outer_width - metrics.inner_width;
  if (!(frame > 0)) return 0;
  if (frame >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(frame);
}

// A refused call goes unreported here; fit_window reads the bounds back to see what the window
// did.
asio::awaitable<void> set_bounds(ReviewSession connection, json window_id, json bounds) {
  json params = {{"windowId", window_id}, {"bounds", bounds}};
  auto reply = co_await browser::cdp_call(std::move(connection),
                                          std::string("Browser.setWindowBounds"), params, false);
  (void)reply;
}

// Brings the review window to `target` outer width; never fails.
asio::awaitable<void> fit_window(ReviewSession connection, uint32_t target) {
  auto window = co_await browser::cdp_call(connection, std::string("Browser.getWindowForTarget"),
                                           json::object(), true);
  if (!window) co_return;
  json window_id = window->is_object() ? window->value("windowId", json(nullptr)) : json(nullptr);
  json bounds = window->is_object() ? window->value("bounds", json()) : json();
  // A maximized, minimized or fullscreen window can't be given a size, so it returns to normal
  // first. That takes time, hence up to 20 polls of 100 ms; a failed read counts as not normal.
  // The resize is sent even if the state never changes.
  if (!is_normal(bounds)) {
    json normal = {{"windowState", "normal"}};
    co_await set_bounds(connection, window_id, normal);
    for (int poll = 0; poll < 20; ++poll) {
      co_await sleep_for(milliseconds(100));
      json now = co_await get_window_bounds(connection, window_id);
      if (is_normal(now)) break;
    }
  }
  json resize = {{"width", target}};
  co_await set_bounds(connection, window_id, resize);
  co_await sleep_for(milliseconds(150));
  json after = co_await get_window_bounds(connection, window_id);
  // One pixel of difference is accepted. Beyond that the width is sent once more as full bounds,
  // with the position and height just read, and isn't checked again.
  if (!after.is_null() && std::fabs(bounds_number(after, "width") - target) > 1) {
    json correction = {{"left", copied(after, "left")},
                       {"top", copied(after, "top")},
                       {"width", target},
                       {"height", copied(after, "height")}};
    co_await set_bounds(connection, window_id, correction);
    co_await sleep_for(milliseconds(150));
  }
}

}  // namespace

// One expression reads all three numbers, so they belong to the same moment. Only a failed call is
// an error: a reply without the array, or with a non-number in it, leaves zeros.
asio::awaitable<std::expected<ViewportMetrics, std::string>> read_viewport_metrics(
    ReviewSession connection) {
  json params = {{"expression", "[innerWidth, innerHeight, outerWidth]"}, {"returnByValue", true}};
  auto reply = co_await browser::cdp_call(std::move(connection), std::string("Runtime.evaluate"),
                                          params, true);
  if (!reply) co_return std::unexpected(reply.error());
  ViewportMetrics metrics;
  const json* value = nullptr;
  if (reply->is_object()) {
    auto result = reply->find("result");
    if (result != reply->end() && result->is_object()) {
      auto found = result->find("value");
      if (found != result->end()) value = &*found;
    }
  }
  if (value && value->is_array()) {
    auto at = [&](size_t i) { return i < value->size() ? number_or_zero((*value)[i]) : 0.0; };
    metrics = {at(0), at(1), at(2)};
  }
  co_return metrics;
}

asio::awaitable<json> get_window_bounds(ReviewSession connection, json window_id) {
  json params = {{"windowId", window_id}};
  auto reply = co_await browser::cdp_call(std::move(connection),
                                          std::string("Browser.getWindowBounds"), params, false);
  if (!reply || !reply->is_object()) co_return json(nullptr);
  co_return reply->value("bounds", json(nullptr));
}

// For width 390, an inner width of 500 gives an override of 390. An inner width of 391 gives none
// unless `mobile` is set, and then width 0, which keeps the window's own width and changes only
// the mobile flag. An inner width of 0 or less is an unknown reading and counts as matching.
std::optional<json> viewport_metrics_params(uint32_t width, bool mobile, double inner_width) {
  bool matching = inner_width <= 0 || std::fabs(inner_width - static_cast<double>(width)) <= 1;
  if (matching && !mobile) return std::nullopt;
  uint32_t override_width = matching ? 0 : width;
  return json{
      {"width", override_width}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", mobile}};
}

asio::awaitable<Outcome> iterate_viewport(uint32_t width, bool mobile) {
  auto found = current_session();
  if (!found) co_return std::unexpected(found.error());
  ReviewSession session = *found;
  auto cleared = co_await browser::cdp_call(
      session, std::string("Emulation.clearDeviceMetricsOverride"), json::object(), true);
  if (!cleared) co_return std::unexpected(cleared.error());
  auto first = co_await read_viewport_metrics(session);
  if (!first) co_return std::unexpected(first.error());
  uint32_t frame = frame_width(*first);
  // Width 0 asks for desktop, an outer width with the frame included. Other widths are the page's,
  // so the frame is added: 390 + 16 = 406. The sum is 64-bit because a width near the uint32_t
  // limit would wrap round to a tiny one.
  uint64_t wanted = width == 0 ? kDesktopWidth : static_cast<uint64_t>(width) + frame;
  uint32_t target =
      static_cast<uint32_t>(std::min<uint64_t>(wanted, std::numeric_limits<uint32_t>::max()));
  co_await fit_window(session, target);
  // Desktop ends here with the override cleared, whatever `mobile` says.
  if (width == 0) co_return json(nullptr);

  auto reading = co_await read_viewport_metrics(session);
  if (!reading) co_return std::unexpected(reading.error());
  ViewportMetrics last = *reading;
  // The page's size follows the window with a delay, so two equal readings in a row count as
  // settled. After ten tries the last reading is used as it is.
  for (int settle = 0; settle < 10; ++settle) {
    co_await sleep_for(milliseconds(100));
    auto next = co_await read_viewport_metrics(session);
    if (!next) co_return std::unexpected(next.error());
    if (*next == last) break;
    last = *next;
  }
  auto params = viewport_metrics_params(width, mobile, last.inner_width);
  if (!params) co_return json(nullptr);
  auto set = co_await browser::cdp_call(session, std::string("Emulation.setDeviceMetricsOverride"),
                                        std::move(*params), true);
  if (!set) co_return std::unexpected(set.error());
  co_return json(nullptr);
}

}  // namespace quenfold::iterate
