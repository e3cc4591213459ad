#include "src/common/url.h"

#include <fmt/core.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quenfold::common {

namespace {

constexpr std::string_view kInvalid = "Invalid URL";

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// The standard's percent-encode sets, by the characters each adds to C0.
bool in_set(unsigned char c, std::string_view extra) {
  return c < 0x20 || c > 0x7e || extra.find(static_cast<char>(c)) != std::string_view::npos;
}
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string encode(std::string_view in, std::string_view set) {
  std::string out;
  for (unsigned char c : in) {
    if (in_set(c, set))
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// An IPv4 number part: decimal, 0x hex or 0 octal; nothing when not numeric.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * base + d;
    if (value > 0xffffffffffULL) value = 0xffffffffffULL;  // stays too big
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(std::string(kInvalid));
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::unexpected(std::string(kInvalid));
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(std::string(kInvalid));
  uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::unexpected(std::string(kInvalid));
  uint64_t ip = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ip += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (ip >> 24) & 255, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> pieces{};
  int index = 0;
  int compress = -1;
  size_t p = 0;
  auto fail = [] { return std::unexpected(std::string(kInvalid)); };
  if (p < in.size() && in[p] == ':') {
    if (in.size() < 2 || in[1] != ':') return fail();
    p += 2;
    compress = ++index;
  }
  while (p < in.size()) {
    if (index == 8) return fail();
    if (in[p] == ':') {
      if (compress != -1) return fail();
      ++p;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      if (length == 0 || index > 6) return fail();
      p -= length;
      // Exactly four dotted decimal numbers, each 0..255 without leading zeros.
      int numbers_seen = 0;
      while (p < in.size()) {
        if (numbers_seen > 0) {
          if (in[p] != '.' || numbers_seen == 4) return fail();
          ++p;
        }
        if (p >= in.size() || in[p] < '0' || in[p] > '9') return fail();
        int piece = -1;
        while (p < in.size() && in[p] >= '0' && in[p] <= '9') {
          if (piece == 0) return fail();
          piece = (piece < 0 ? 0 : piece * 10) + (in[p] - '0');
          if (piece > 255) return fail();
          ++p;
        }
        pieces[index] = static_cast<uint16_t>(pieces[index] * 0x100 + piece);
        if (++numbers_seen % 2 == 0) ++index;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      if (p >= in.size()) return fail();
    } else if (p < in.size()) {
      return fail();
    }
    pieces[index++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[compress + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return fail();
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Domain to ASCII as the standard's UTS #46 processing does it: libidn2 holds
// to IDNA2008 first and falls back to the transitional table, which admits the
// symbols and emoji that browsers and Node take ("☃" is "xn--n3h"). An
// all-ASCII name with punycode labels goes the same way, so every host this
// writes reads again.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK)
    rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) return std::nullopt;
  std::string ascii = out;
  idn2_free(out);
  for (char& c : ascii) c = lower(c);
  return ascii;
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
  auto fail = [] { return std::unexpected(std::string(kInvalid)); };
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail();
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    constexpr std::string_view forbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
    for (char c : input)
      if (forbidden.find(c) != std::string_view::npos) return fail();
    return encode(input, "");
  }
  std::string domain = percent_decode(input);
  std::string ascii;
  bool plain = std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; });
  if (plain) {
    for (char c : domain) ascii += lower(c);
    // Punycode labels still go through the checks of domain to ASCII.
    if (ascii.find("xn--") != std::string::npos) {
      auto checked = domain_to_ascii(ascii);
      if (!checked) return fail();
      ascii = std::move(*checked);
    }
  } else {
    auto converted = domain_to_ascii(domain);
    if (!converted) return fail();
    ascii = std::move(*converted);
  }
  if (ascii.empty()) return fail();
  constexpr std::string_view forbidden_domain = std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 19);
  for (unsigned char c : ascii)
    if (c <= 0x20 || c == 0x7f ||
        forbidden_domain.find(static_cast<char>(c)) != std::string_view::npos)
      return fail();
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

bool is_windows_letter(std::string_view s) {
  return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|') &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string low;
  for (char c : s) low += lower(c);
  return low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// A special address takes any number of slashes or backslashes before its authority.
size_t leading_slashes(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && is_slash(s[n], true)) ++n;
  return n;
}

// The steps of parsing, named after the states of the URL standard. Each
// takes its part of what the earlier ones left and fills it into `url`; one
// that finds the address invalid answers nothing (or false).

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere.
std::string strip_input(std::string_view raw) {
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  return input;
}

// A letter, then letters, digits, "+", "-" and "." up to the first ":",
// lower-cased; answers what follows the ":".
std::optional<std::string_view> scheme_state(std::string_view input, Url& url) {
  size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(input[0])))
    return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    char c = input[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return std::nullopt;
    url.scheme += lower(c);
  }
  return input.substr(colon + 1);
}

// Everything after the first "#" comes off first.
void fragment_state(std::string_view& rest, Url& url) {
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), kFragmentSet);
    rest = rest.substr(0, hash);
  }
}

// Everything after the first "?" of what is left.
void query_state(std::string_view& rest, Url& url) {
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = encode(rest.substr(q + 1), url.special() ? kSpecialQuerySet : kQuerySet);
    rest = rest.substr(0, q);
  }
}

// Credentials before the authority's last "@"; answers whether there were any.
bool userinfo_state(std::string_view& authority, Url& url) {
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view info = authority.substr(0, at);
  authority = authority.substr(at + 1);
  auto sep = info.find(':');
  url.username = encode(info.substr(0, sep), kUserinfoSet);
  if (sep != std::string_view::npos) url.password = encode(info.substr(sep + 1), kUserinfoSet);
  return true;
}

// The port begins after the first ":" outside brackets for a special scheme,
// after the last ":" that no "]" follows otherwise.
std::pair<std::string_view, std::optional<std::string_view>> split_port(std::string_view authority,
                                                                        bool special) {
  if (special) {
    bool bracket = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') bracket = true;
      if (authority[i] == ']') bracket = false;
      if (authority[i] == ':' && !bracket) return {authority.substr(0, i), authority.substr(i + 1)};
    }
    return {authority, std::nullopt};
  }
  const auto last_colon = authority.rfind(':');
  if (last_colon == std::string_view::npos ||
      authority.find(']', last_colon) != std::string_view::npos)
    return {authority, std::nullopt};
  return {authority.substr(0, last_colon), authority.substr(last_colon + 1)};
}

// Decimal digits up to 65535; the scheme's default port is left out.
bool port_state(std::string_view port, Url& url) {
  if (port.empty()) return true;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > 65535) return false;
  }
  if (default_port(url.scheme) != value) url.port = static_cast<uint16_t>(value);
  return true;
}

// Userinfo, host and port, up to the first slash or "?"; answers the path
// that follows, its query taken off.
std::optional<std::string_view> authority_state(std::string_view after, Url& url) {
  const bool special = url.special();
  size_t end = 0;
  while (end < after.size() && !is_slash(after[end], special) && after[end] != '?') ++end;
  std::string_view authority = after.substr(0, end);
  std::string_view rest = after.substr(end);
  query_state(rest, url);
  const bool credentials = userinfo_state(authority, url);
  auto [host, port] = split_port(authority, special);
  // A special address needs a host; an empty one cannot carry credentials or a port.
  if (host.empty() && (special || credentials || port)) return std::nullopt;
  auto parsed = parse_host(host, special);
  if (!parsed) return std::nullopt;
  url.host = *parsed;
  if (!port_state(port.value_or(""), url)) return std::nullopt;
  return rest;
}

// A file address's host, after exactly two slashes and unless a drive letter
// follows them; "localhost" is no host. Answers the path.
std::optional<std::string_view> file_host_state(std::string_view rest, Url& url) {
  const size_t slashes = leading_slashes(rest);
  query_state(rest, url);
  std::string_view after = rest.substr(std::min(slashes, rest.size()));
  url.host = "";
  if (slashes == 2) {
    size_t end = 0;
    while (end < after.size() && !is_slash(after[end], true)) ++end;
    std::string_view host = after.substr(0, end);
    if (!is_windows_letter(after) && !host.empty()) {
      auto parsed = parse_host(host, true);
      if (!parsed) return std::nullopt;
      url.host = *parsed == "localhost" ? "" : *parsed;
      after = after.substr(end);
    }
  }
  // Past the first two slashes and an empty host, the slashes are the path's:
  // "file:////x" keeps its path "//x".
  return slashes > 2 ? rest.substr(2) : after;
}

// A path that does not start with a slash, kept as it is but for controls
// and bytes past ASCII.
void opaque_path_state(std::string_view rest, Url& url) {
  query_state(rest, url);
  url.opaque_path = true;
  for (unsigned char c : rest) {
    if (c < 0x20 || c > 0x7e)
      url.path += fmt::format("%{:02X}", c);
    else
      url.path += static_cast<char>(c);
  }
}

// Path segments with "." and ".." resolved.
void path_state(std::string_view p, Url& url) {
  const bool special = url.special();
  const bool file = url.scheme == "file";
  if (!p.empty() && is_slash(p[0], special))
    p.remove_prefix(1);
  else if (p.empty() && !special)
    return;
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    size_t end = start;
    while (end < p.size() && !is_slash(p[end], special)) ++end;
    std::string_view seg = p.substr(start, end - start);
    bool last = end >= p.size();
    if (double_dot(seg)) {
      if (!segments.empty() && !(file && segments.size() == 1 && is_windows_letter(segments[0]) &&
                                 segments[0].size() == 2))
        segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string s = encode(seg, kPathSet);
      if (file && segments.empty() && s.size() == 2 &&
          std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == '|')
        s[1] = ':';
      segments.push_back(std::move(s));
    }
    if (last) break;
    start = end + 1;
  }
  for (const auto& s : segments) url.path.append(1, '/').append(s);
  if (url.path.empty()) url.path = "/";
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? fmt::format("{}:{}", *host, *port) : *host;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out.append(1, ':').append(password);
      out += "@";
    }
    out += host_and_port();
  } else if (!opaque_path && path.starts_with("//")) {
    out += "/.";
  }
  out += path;
  if (query) out.append(1, '?').append(*query);
  if (fragment) out.append(1, '#').append(*fragment);
  return out;
}

// Absolute addresses only: every address the core parses is absolute.
std::expected<Url, std::string> parse_url(std::string_view raw, const Url* base) {
  (void)base;
  auto fail = [] { return std::unexpected(std::string(kInvalid)); };
  const std::string input = strip_input(raw);
  Url url;
  auto rest = scheme_state(input, url);
  if (!rest) return fail();
  fragment_state(*rest, url);
  std::optional<std::string_view> path;
  if (url.scheme == "file") {
    path = file_host_state(*rest, url);
  } else if (url.special()) {
    path = authority_state(rest->substr(leading_slashes(*rest)), url);
  } else if (rest->starts_with("//")) {
    path = authority_state(rest->substr(2), url);
  } else if (!rest->starts_with('/')) {
    opaque_path_state(*rest, url);
    return url;
  } else {
    query_state(*rest, url);
    path = *rest;
  }
  if (!path) return fail();
  path_state(*path, url);
  return url;
}

}  // namespace quenfold::common
