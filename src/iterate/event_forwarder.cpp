/*
 * Decides for each DevTools event whether the interface gets it, and in what form.
 * forward_review_event first offers the event to network_log_entry, which remembers shop requests
 * by id and turns a failed one into a short "Network.failed" report. An event that gives no report
 * goes to is_forwarded_event and is then sent unchanged or dropped. The request log and the page
 * session id have separate mutexes, which are not held together.
 */
#include "src/iterate/event_forwarder.h"

#include "context/settings.h"
#include "src/common/url.h"

namespace quenfold::iterate {

using nlohmann::json;

namespace {

// A missing key or a non-object gives a shared null, so lookups can be chained: the "url" of an
// absent "request" is simply null. Otherwise the reference points into `object`, which must
// outlive it.
const json& member(const json& object, const char* name) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::string text_or_empty(const json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The built-in settings name Shopify's sign-in origin and the suffix of shop
// addresses; the shop-host test needs the bare domains.
struct ShopDomains {
  std::string shopify;
  std::string shops;
};

// Built on the first call and kept, so later changes to the settings aren't seen. An unreadable
// origin leaves `shopify` empty, which the host tests treat as matching nothing.
const ShopDomains& shop_domains() {
  // Leaked: other threads may still read it while the process exits.
  static const ShopDomains& domains = *new ShopDomains([] {
    ShopDomains out;
    if (auto origin = common::parse_url(context::setting_text("/shopify/accountOrigin"));
        origin && origin->host) {
      out.shopify = lower_ascii(*origin->host);
    }
    std::string suffix = context::setting_text("/shopify/storeDomainSuffix");
    // Reduces a suffix to the bare domain: ".abc:80" loses its dot, then its port, and becomes
    // "abc".
    if (suffix.starts_with('.')) suffix.erase(0, 1);
    if (auto colon = suffix.find(':'); colon != std::string::npos) suffix.erase(colon);
    out.shops = lower_ascii(suffix);
    return out;
  }());
  return domains;
}

// The character before the suffix must be a dot: with domain "b.c", "a.b.c" matches, while "ab.c"
// and "b.c" itself don't.
bool ends_with_label(std::string_view host, std::string_view domain) {
  return !domain.empty() && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

std::string strip_query(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

// Only the host is lower-cased here, so both domains must already be in lower case. Shopify's
// domain matches by itself or with a subdomain, the shops' domain only with a subdomain.
bool is_shop_host(std::string_view url, std::string_view shopify_domain,
                  std::string_view shop_domain) {
  auto parsed = common::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return false;
  // Hosts come out of the parser in ASCII (domains to punycode, others
  // percent-encoded), so ASCII lower-casing is the whole of it.
  std::string host = lower_ascii(*parsed->host);
  return host.find("quenfold") != std::string::npos ||
         (!shopify_domain.empty() && host == shopify_domain) ||
         ends_with_label(host, shopify_domain) || ends_with_label(host, shop_domain);
}

bool is_shop_host(std::string_view url) {
  const auto& domains = shop_domains();
  return is_shop_host(url, domains.shopify, domains.shops);
}

// Follows a request by its id, because the events that end a load don't carry the address. A 404
// is reported straight from its response, and its later loadingFinished just clears the entry.
std::optional<json> network_log_entry(const json& event, NetworkLog& log) {
  const json& method = member(event, "method");
  if (!method.is_string()) return std::nullopt;
  const json& params = member(event, "params");
  std::string request_id = text_or_empty(member(params, "requestId"));
  const auto& name = method.get_ref<const std::string&>();

  if (name == "Network.requestWillBeSent") {
    std::string url = text_or_empty(member(member(params, "request"), "url"));
    if (!is_shop_host(url)) return std::nullopt;
    std::string cut = strip_query(url);
    std::lock_guard lock(log.mutex);
    // Keeps requests whose end never arrives from piling up. The test comes before the insert, so
    // the map can reach 501 entries before it is emptied; a request forgotten this way goes
    // unreported if its load fails later.
    if (log.urls.size() > kNetworkLogBound) log.urls.clear();
    log.urls[request_id] = std::move(cut);
    return std::nullopt;
  }
  if (name == "Network.responseReceived") {
    const json& response = member(params, "response");
    const json& status = member(response, "status");
    bool error_status = status.is_number_unsigned()  ? status.get<uint64_t>() >= 400
                        : status.is_number_integer() ? status.get<int64_t>() >= 400
                                                     : false;
    if (!error_status) return std::nullopt;
    std::string url = text_or_empty(member(response, "url"));
    if (!is_shop_host(url)) return std::nullopt;
    return json{{"method", "Network.failed"},
                {"params", {{"url", strip_query(url)}, {"status", status}, {"error", ""}}}};
  }
  if (name == "Network.loadingFailed" || name == "Network.loadingFinished") {
    // The entry leaves the log however the load ended, and the address is moved out so that the
    // report is built after the lock is released.
    std::optional<std::string> removed;
    {
      std::lock_guard lock(log.mutex);
      if (auto it = log.urls.find(request_id); it != log.urls.end()) {
        removed = std::move(it->second);
        log.urls.erase(it);
      }
    }
    if (name == "Network.loadingFinished" || !removed) return std::nullopt;
    // A cancelled load, such as one dropped when the page moves on, isn't reported as a failure.
    if (member(params, "canceled") == json(true)) return std::nullopt;
    const json& error_text = member(params, "errorText");
    return json{{"method", "Network.failed"},
                {"params",
                 {{"url", *removed},
                  {"status", 0},
                  {"error", error_text.is_string() ? error_text.get<std::string>() : "failed"}}}};
  }
  return std::nullopt;
}

bool is_forwarded_event(const json& event, std::string_view page_session) {
  const json& method = member(event, "method");
  if (!method.is_string()) return false;
  const auto& name = method.get_ref<const std::string&>();
  const json& params = member(event, "params");
  if (name == "closed" || name == "Runtime.exceptionThrown") return true;
  if (name == "Page.frameNavigated") {
    const json& frame = member(params, "frame");
    // A frame with a parent is embedded in the page; only the top frame's navigation is passed on.
    return !(frame.is_object() && frame.contains("parentId"));
  }
  if (name == "Runtime.bindingCalled") return member(params, "name") == kBindingName;
  if (name == "Runtime.consoleAPICalled") return member(params, "type") == "error";
  if (name == "Target.detachedFromTarget") {
    const json& session = member(params, "sessionId");
    return session.is_string() && session.get_ref<const std::string&>() == page_session;
  }
  return false;
}

void forward_review_event(ReviewEventForwarder& forwarder, json event) {
  if (auto failed = network_log_entry(event, forwarder.log)) {
    forwarder.events.send(std::move(*failed));
    return;
  }
  bool forwarded = false;
  {
    // The start writes the id while events are already arriving, and the check reads it through a
    // view, so the lock covers the whole check. Sending waits until it is released.
    std::lock_guard lock(forwarder.page_session->mutex);
    forwarded = is_forwarded_event(event, forwarder.page_session->id);
  }
  if (forwarded) forwarder.events.send(std::move(event));
}

}  // namespace quenfold::iterate
