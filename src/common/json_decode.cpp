/*
 * Reads typed values out of parsed JSON and answers a mismatch with an error text. The integer
 * readers share one template that checks the kind first and then the range, and the optional
 * readers let null through before checking the rest. Raw text takes a separate path: one scan
 * bounds the nesting and rewrites lone surrogate escapes into a copy, and only that copy reaches
 * nlohmann's parser.
 */
#include "src/common/json_decode.h"

#include <fmt/core.h>

#include <cmath>
#include <limits>

namespace quenfold::common {

namespace {

std::string describe_float(double d) {
  // Whole floats keep their point so 1.0 is not mistaken for an integer.
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16)
    return fmt::format("{:.1f}", d);
  // Fractions, infinities, NaN and whole values from 1e16 up take the default form: 1.5 reads
  // "1.5" and 1e16 reads "1e+16" instead of a long row of zeros.
  return fmt::format("{}", d);
}

template <class T>
Decoded<T> decode_integer(const nlohmann::json& value, std::string_view name) {
  // is_number_integer() is also true for unsigned values, so this branch has to come first: read
  // as int64_t, a value above the signed maximum would turn negative. For uint16_t, 70000 exceeds
  // 65535 and fails here.
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<int64_t>();
    // The upper bound is compared unsigned, and v > 0 keeps a negative number from wrapping to a
    // huge one there. For uint32_t, -1 is below the minimum 0 and fails; for int64_t, -5 passes.
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    return static_cast<T>(v);
  }
  return std::unexpected(invalid_type(value, name));
}

}  // namespace

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", describe_float(value.get<double>()));
    case nlohmann::json::value_t::string:
      // dump() adds the quotes and escapes; the replace handler is needed because the default one
      // throws on invalid UTF-8.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

Decoded<std::string> decode_string(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Decoded<bool> decode_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Decoded<double> decode_f64(const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  return value.get<double>();
}

Decoded<uint16_t> decode_u16(const nlohmann::json& value) {
  return decode_integer<uint16_t>(value, "u16");
}

Decoded<uint32_t> decode_u32(const nlohmann::json& value) {
  return decode_integer<uint32_t>(value, "u32");
}

Decoded<int64_t> decode_i64(const nlohmann::json& value) {
  return decode_integer<int64_t>(value, "i64");
}

Decoded<std::optional<std::string>> decode_optional_string(const nlohmann::json& value) {
  // Only null gives an empty optional; "" comes back as a present, empty string.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

Decoded<std::optional<int64_t>> decode_optional_i64(const nlohmann::json& value) {
  if (value.is_null()) return std::optional<int64_t>();
  auto v = decode_i64(value);
  if (!v) return std::unexpected(v.error());
  return std::optional<int64_t>(*v);
}

namespace {

// The UTF-16 unit of the escape "\uXXXX" at `text[at]`, if there is one.
std::optional<unsigned> unit_at(std::string_view text, size_t at) {
  // All six characters must fit, so a position past the end answers nothing; parse_untrusted
  // relies on this when it looks for a second escape.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

Decoded<nlohmann::json> parse_untrusted(std::string_view text, size_t max_depth) {
  std::string out;
  out.reserve(text.size());
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      // The reader would end the text at a NUL and take what stands before.
      if (c == '\0') return std::unexpected(std::string(kMalformedJson));
      if (c == '{' || c == '[') {
        // With max_depth 2, "[[[" fails at the third bracket. Brackets inside strings are not
        // counted.
        if (++depth > max_depth) return std::unexpected(std::string(kNestedTooDeep));
      } else if ((c == '}' || c == ']') && depth > 0) {
        // A closer at depth 0 is not counted, since the unsigned depth would wrap; the parser
        // refuses such text later.
        --depth;
      } else if (c == '"') {
        in_string = true;
      }
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      auto unit = unit_at(text, i);
      if (!unit) {
        // Any other escape: both characters as they are.
        out.append(text.substr(i, 2));
        // Taking both characters at once keeps an escaped quote from ending the string and the
        // second backslash of a pair from starting another escape.
        i += 2;
        continue;
      }
      auto next = unit_at(text, i + 6);
      if (is_high(*unit) && next && is_low(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out.append(is_high(*unit) || is_low(*unit) ? "\\ufffd" : text.substr(i, 6));
        i += 6;
      }
      continue;
    }
    out += c;
    ++i;
  }
  // With exceptions off, a parse error comes back as a discarded value.
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(std::string(kMalformedJson));
  return parsed;
}

}  // namespace quenfold::common
