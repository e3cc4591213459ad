#pragma once

// Cloudflare's wrangler, run through the project's own package manager (npm or
// pnpm "exec") in the project folder. Each answers a JSON object instead of
// failing and blocks its thread for the run.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenfold::deploy {

inline constexpr std::chrono::milliseconds kWranglerLimit{25'000};
inline constexpr std::chrono::milliseconds kSecretLimit{60'000};

// {"ran": false}, or {"ran": true, "code", "output"} with the output cut to
// `output_limit` characters and otherwise unchanged.
nlohmann::json run_wrangler(std::string_view dir, std::string_view manager,
                            const std::vector<std::string>& wrangler_args, size_t output_limit,
                            std::chrono::milliseconds limit = kWranglerLimit);

nlohmann::json wrangler_whoami(std::string_view dir, std::string_view manager,
                               std::chrono::milliseconds limit = kWranglerLimit);
nlohmann::json wrangler_deployments(std::string_view dir, std::string_view manager,
                                    std::string_view name, bool json,
                                    std::chrono::milliseconds limit = kWranglerLimit);
// The value reaches the tool only on its stdin; the answer shows "[hidden]".
nlohmann::json wrangler_secret_put(std::string_view dir, std::string_view manager,
                                   std::string_view name, std::string_view value,
                                   std::chrono::milliseconds limit = kSecretLimit);

// `text` with each occurrence of `value` replaced by "[hidden]", then cleaned
// and cut for the answer.
std::string redact_output(std::string_view text, std::string_view value);

// The not-run answers.
inline nlohmann::json wrangler_not_run() { return {{"ran", false}}; }
inline nlohmann::json secret_not_run() { return {{"ran", false}, {"ok", false}}; }

}  // namespace quenfold::deploy
