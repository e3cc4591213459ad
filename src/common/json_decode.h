#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Strict readers of JSON values, with the reader's usual failure texts:
// "invalid type: string \"x\", expected u16", "invalid value: integer `70000`,
// expected u16".
namespace quenfold::common {

template <class T>
using Decoded = std::expected<T, std::string>;

// How a found value is described in a failure: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);

Decoded<std::string> decode_string(const nlohmann::json& value);
Decoded<bool> decode_bool(const nlohmann::json& value);
Decoded<double> decode_f64(const nlohmann::json& value);
Decoded<uint16_t> decode_u16(const nlohmann::json& value);
Decoded<uint32_t> decode_u32(const nlohmann::json& value);
Decoded<int64_t> decode_i64(const nlohmann::json& value);
// null reads as nothing.
Decoded<std::optional<std::string>> decode_optional_string(const nlohmann::json& value);
Decoded<std::optional<int64_t>> decode_optional_i64(const nlohmann::json& value);

// Parses JSON text that comes from outside: nesting deeper than `max_depth`
// fails with kNestedTooDeep before anything is built (no reader, copy or
// dump then recurses without bound), and an escaped lone UTF-16 surrogate
// becomes U+FFFD as other invalid text does (the reader would refuse the
// whole text). Any other fault is kMalformedJson, also a NUL outside a
// string or anything but white space after the value.
inline constexpr std::string_view kNestedTooDeep = "nested too deep";
inline constexpr std::string_view kMalformedJson = "malformed JSON";
Decoded<nlohmann::json> parse_untrusted(std::string_view text, size_t max_depth);

}  // namespace quenfold::common
