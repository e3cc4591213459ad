#pragma once

// Which of the review browser's DevTools events reach the interface, and the
// short report of failed requests to the shop's hosts.

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "src/shell/channel.h"

namespace quenfold::iterate {

inline constexpr std::string_view kBindingName = "__quenfoldStudio";

// The review page's DevTools session id, written once by the start.
struct ReviewPageSession {
  std::mutex mutex;
  std::string id;
};

// Request id to address (without query) of requests to shop hosts in flight.
struct NetworkLog {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> urls;
};

inline constexpr size_t kNetworkLogBound = 500;

struct ReviewEventForwarder {
  shell::Channel events;
  std::shared_ptr<ReviewPageSession> page_session;
  NetworkLog log;
};

void forward_review_event(ReviewEventForwarder& forwarder, nlohmann::json event);
std::optional<nlohmann::json> network_log_entry(const nlohmann::json& event, NetworkLog& log);
bool is_forwarded_event(const nlohmann::json& event, std::string_view page_session);

// Hosts containing the maker's word, Shopify's domain and its subdomains, and
// the shops' addresses on Shopify.
bool is_shop_host(std::string_view url);
bool is_shop_host(std::string_view url, std::string_view shopify_domain,
                  std::string_view shop_domain);
std::string strip_query(std::string_view url);

}  // namespace quenfold::iterate
