/*
 * Turns the page's HTTP calls into transfers kept in the shared resource table under a numeric id.
 * fetch passes the permission check and reads the arguments before it starts a transfer and
 * answers the new id; the other commands look the transfer up by that id, so they work only
 * between that answer and the closing of the id. Heads and body chunks reach the page through
 * callbacks that hold their own copy of the resolver. A set of open ids, guarded by one mutex,
 * runs beside the table so that cancel_http_requests can close them together.
 */
#include <fmt/core.h>

#include <mutex>
#include <set>

#include "src/common/base64.h"
#include "src/common/json_decode.h"
#include "src/common/url.h"
#include "src/platform/os_error.h"
#include "src/shell/http_client.h"
#include "src/shell/plugins.h"

// "plugin:http|...": fetch starts a request and answers its id; fetch_send
// answers the status and headers once they are in; fetch_read_body answers
// the body in chunks as it arrives; fetch_cancel and fetch_cancel_body abort.
namespace quenfold::shell {

namespace {

using nlohmann::json;

struct RequestResource : Resources::Resource {
  explicit RequestResource(std::shared_ptr<HttpTransfer> t) : transfer(std::move(t)) {}
  std::shared_ptr<HttpTransfer> transfer;  // its end cancels what still runs
};

// The ids of the page's requests, so a new page can drop the old one's.
std::mutex open_mutex;
std::set<uint32_t> open_requests;

// The table entry and the set entry are made under one lock, so cancel_http_requests sees a
// request in both places or in neither and cannot miss one halfway through.
uint32_t add_request(std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard lock(open_mutex);
  uint32_t rid = resources().add(std::make_shared<RequestResource>(std::move(transfer)));
  open_requests.insert(rid);
  return rid;
}

void close_request(uint32_t rid) {
  {
    // The lock covers only the set and is released before the table closes the entry, so whatever
    // the end of a transfer sets off can take open_mutex itself without a deadlock.
    std::lock_guard lock(open_mutex);
    open_requests.erase(rid);
  }
  resources().close(rid);
}

std::string refusal(std::string_view url) {
  return fmt::format("url not allowed on the configured scope: {}", url);
}

std::expected<HttpRequest, std::string> read_request(const Call& call, const CallScope& scope) {
  const json& args = *QUENFOLD_TRY(object_args(call));
  std::string url_text = QUENFOLD_TRY(string_arg(call, "url"));
  auto url = common::parse_url(url_text);
  if (!url || !scope.allows_url(url_text)) return std::unexpected(refusal(url_text));
  HttpRequest request;
  request.url = url->href();
  // The fragment is cut off before sending: "/a#b" becomes "/a". Without a '#', the erase starts
  // at size() and removes nothing, whereas erasing from npos would throw.
  request.url.erase(request.url.find('#') == std::string::npos ? request.url.size()
                                                               : request.url.find('#'));
  const json& method = member(args, "method");
  // A null method means GET. A value of another type becomes empty text, so the next check refuses
  // it together with an empty string.
  request.method = method.is_null() ? "GET" : method.is_string() ? method.get<std::string>() : "";
  if (request.method.empty()) return std::unexpected("invalid args `method`: expected a string");
  const json& headers = member(args, "headers");
  if (!headers.is_array() && !headers.is_null())
    return std::unexpected("invalid args `headers`: expected a list of [name, value]");
  // Null headers pass the check above and loop zero times. Pairs are appended in order, so a
  // repeated name stays repeated.
  for (const auto& pair : headers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return std::unexpected("invalid args `headers`: expected a list of [name, value]");
    request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  const json& body = member(args, "body");
  if (body.is_string()) {
    request.body = QUENFOLD_TRY(bytes_arg(call, "body"));
  } else if (!body.is_null()) {
    return std::unexpected("invalid args `body`: expected base64 text or null");
  }
  // The scope is captured by value because the callback travels with the request into the transfer
  // and outlives this call.
  request.allows_url = [scope](const std::string& at) { return scope.allows_url(at); };
  request.refusal = [](const std::string& at) { return refusal(at); };
  return request;
}

std::expected<std::pair<uint32_t, std::shared_ptr<HttpTransfer>>, std::string> request_arg(
    const Call& call) {
  const json& args = *QUENFOLD_TRY(object_args(call));
  auto rid = common::decode_u32(member(args, "rid"));
  if (!rid) return std::unexpected(fmt::format("invalid args `rid`: {}", rid.error()));
  // The cast gives null for an id that belongs to another kind of resource. The returned pair
  // shares ownership, so the transfer stays alive for the caller even if its id is closed
  // meanwhile.
  auto found = std::dynamic_pointer_cast<RequestResource>(resources().get(*rid));
  if (!found) return std::unexpected("resource id is invalid");
  return std::make_pair(*rid, found->transfer);
}

json header_json(const HeaderList& headers) {
  json out = json::array();
  for (const auto& [name, value] : headers) out.push_back({name, value});
  return out;
}

class HttpPlugin {
 public:
  explicit HttpPlugin(std::shared_ptr<const PermissionChecker> checker)
      : checker_(std::move(checker)) {}

  void handle(const std::string& command, Call call) {
    if (command == "fetch") return fetch(std::move(call));
    // The id is checked before the command name, so an unknown command with a bad id is answered
    // with the id's error.
    auto found = request_arg(call);
    if (!found) return call.resolver.reject(found.error());
    auto [rid, transfer] = *found;
    Resolver resolver = call.resolver;
    if (command == "fetch_send") {
      transfer->on_head([resolver, rid](std::expected<HttpHead, std::string> head) {
        if (!head) return resolver.reject(head.error());
        resolver.resolve({{"rid", rid},
                          {"status", head->status},
                          {"statusText", head->status_text},
                          {"headers", header_json(head->headers)},
                          {"url", head->url}});
      });
    } else if (command == "fetch_read_body") {
      transfer->read([resolver, rid](std::expected<HttpChunk, std::string> chunk) {
        // The last chunk or an error closes the id before the page hears of it; a later command
        // with that id is rejected.
        if (!chunk || chunk->done) close_request(rid);
        if (!chunk) return resolver.reject(chunk.error());
        resolver.resolve({{"data", common::encode_base64(chunk->data)}, {"done", chunk->done}});
      });
    } else if (command == "fetch_cancel" || command == "fetch_cancel_body") {
      transfer->cancel();
      close_request(rid);
      resolver.resolve(nullptr);
    } else {
      resolver.reject(fmt::format("Command {} not allowed by ACL", call.name));
    }
  }

 private:
  void fetch(Call call) {
    auto scope = checker_->authorize(call.name, call.window);
    if (!scope) return call.resolver.reject(scope.error());
    auto request = read_request(call, *scope);
    if (!request) return call.resolver.reject(request.error());
    auto transfer = HttpTransfer::start(std::move(*request));
    call.resolver.resolve(add_request(std::move(transfer)));
  }

  std::shared_ptr<const PermissionChecker> checker_;
};

}  // namespace

void cancel_http_requests() {
  std::set<uint32_t> all;
  {
    std::lock_guard lock(open_mutex);
    // Swapping empties the shared set in one step, and the closing then runs without the lock. A
    // request added after the swap is left alone.
    all.swap(open_requests);
  }
  for (uint32_t rid : all) resources().close(rid);
}

void install_http_plugin(Bridge& bridge, std::shared_ptr<const PermissionChecker> checker) {
  auto plugin = std::make_shared<HttpPlugin>(std::move(checker));
  bridge.add_plugin("http", [plugin](const std::string& command, Call call) {
    plugin->handle(command, std::move(call));
  });
}

}  // namespace quenfold::shell
