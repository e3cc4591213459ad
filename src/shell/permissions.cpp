/*
 * Decides whether a window's call to a plug-in command may run, and which paths and addresses it
 * may touch. PermissionChecker::build compiles the grants once; authorize then collects the
 * entries that apply to a command and window into a CallScope. That scope answers for single paths
 * and addresses: a deny match outweighs an allow match, and no match means refusal. Paths are
 * resolved through links on the file system before they are matched, so the patterns see the real
 * location and not the spelling the call used.
 */
#include "src/shell/permissions.h"

#include <fmt/core.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "src/common/url.h"
#include "src/platform/os_error.h"

namespace quenfold::shell {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// "*" matches any run of characters (of `text`, which holds no separator
// where it matters to the caller).
bool wildcard(std::string_view pattern, std::string_view text) {
  // `star` is the latest "*" seen and `mark` the place in the text up to which it has eaten. On a
  // mismatch that star eats one more character and matching resumes behind it: "a*c" on "abcc"
  // first pairs the c at 2, finds text left over, and retries until the c at 3 ends both. Earlier
  // stars need no second try.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string join(const std::vector<std::string_view>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

// Compares whole names, so /data/apple is not below /data/app. A folder counts as below itself,
// and an empty `folder`, the root, holds all paths.
bool below(const std::vector<std::string>& path, const std::vector<std::string_view>& folder) {
  return path.size() >= folder.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

// The normalised `path` resolved through links as the kernel would, except
// that once the way has reached one of `folders` (a grant's folder), a link
// may lead only to a place beneath it: a link in a site's folder cannot
// reach the app's data. Above every grant's folder (a home on another disk)
// links are followed as they are. A dangling link is an error.
std::expected<std::string, std::string> resolve_within(std::string_view path,
                                                       const std::vector<std::string>& folders) {
  constexpr int kMostLinks = 40;  // the kernel's own bound
  std::vector<std::vector<std::string_view>> grants;
  for (const auto& folder : folders) grants.push_back(components(folder));
  struct Name {
    std::string text;
    bool from_link;
  };
  // Names still to walk; a link's target is put in front of them. `from_link` marks names out of a
  // target: a missing one there makes the link dangling, while a missing name of the path itself
  // may be a file yet to be created.
  std::deque<Name> pending;
  for (auto name : components(path)) pending.push_back({std::string(name), false});
  std::vector<std::string> done;
  const std::vector<std::string_view>* within = nullptr;
  // The outermost grant's folder the way has reached holds the rest of it.
  auto enter = [&] {
    for (const auto& grant : grants)
      if (below(done, grant) && (!within || grant.size() < within->size())) within = &grant;
  };
  auto joined = [&] {
    std::string out;
    for (const auto& name : done) out += "/" + name;
    return out.empty() ? std::string("/") : out;
  };
  const auto leads_out = std::unexpected(std::string("a link leads out of its grant"));
  enter();
  int links = 0;
  bool missing = false;  // nothing below a missing entry is a link
  while (!pending.empty()) {
    Name name = std::move(pending.front());
    pending.pop_front();
    if (name.text == ".") continue;
    if (name.text == "..") {
      if (!done.empty()) done.pop_back();
      // Checked right after the step up, so a link's target may not leave the grant even if its
      // later names would lead back in.
      if (within && !below(done, *within)) return leads_out;
      continue;
    }
    done.push_back(name.text);
    struct stat st;
    if (missing || ::lstat(joined().c_str(), &st) != 0) {
      if (name.from_link && !missing) return std::unexpected("dangling link");
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      // Links do not get here, so a grant's folder is entered only at a real entry. Once set,
      // `within` is not changed again.
      if (!within) enter();
      continue;
    }
    if (++links > kMostLinks) return std::unexpected("too many links");
    char target[PATH_MAX];
    ssize_t length = ::readlink(joined().c_str(), target, sizeof target - 1);
    if (length < 0) return std::unexpected("unreadable link");
    std::string_view to(target, static_cast<size_t>(length));
    done.pop_back();
    auto names = components(to);
    if (to.starts_with('/')) {
      done.clear();
      if (within) {
        // Inside a grant an absolute target must begin with the grant's folder, and the walk
        // resumes there and not at the root. With the grant /g, the target /g/b leaves `done` at g
        // with b to walk; /g/../etc passes this test but is refused at its "..".
        std::vector<std::string> lexical(names.begin(), names.end());
        if (!below(lexical, *within)) return leads_out;
        done.assign(within->begin(), within->end());
        names.erase(names.begin(), names.begin() + within->size());
      }
    }
    // Pushed last to first, so the target b/c ahead of a waiting d is walked as b, c, d.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      pending.push_front({std::string(*it), true});
  }
  return joined();
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
  return wildcard(pattern, label);
}

std::expected<std::string, std::string> normalize_lexically(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected("path holds a NUL");
  if (!path.starts_with('/')) return std::unexpected("path is not absolute");
  std::vector<std::string_view> kept;
  for (auto part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  return join(kept);
}

std::expected<std::string, std::string> resolve_existing(std::string_view path) {
  auto normal = normalize_lexically(path);
  if (!normal) return normal;
  auto parts = components(*normal);
  // The longest prefix that exists (as an entry, links not followed).
  size_t existing = parts.size();
  // lstat also finds a link whose target is gone, so the search stops at that link and realpath
  // fails on it; the link does not pass for a missing name. If no name exists, the prefix is "/".
  for (; existing > 0; --existing) {
    std::vector<std::string_view> prefix(parts.begin(), parts.begin() + existing);
    struct stat st;
    if (::lstat(join(prefix).c_str(), &st) == 0) break;
  }
  std::vector<std::string_view> prefix(parts.begin(), parts.begin() + existing);
  char real[PATH_MAX];
  if (!::realpath(join(prefix).c_str(), real)) return std::unexpected("dangling link");
  std::string out = real;
  for (size_t i = existing; i < parts.size(); ++i) {
    if (out != "/") out += '/';
    out += parts[i];
  }
  return out;
}

std::optional<PathGlob> PathGlob::compile(std::string_view pattern, const Folders& folders) {
  if (context::path_pattern_error(pattern)) return std::nullopt;
  PathGlob glob;
  auto parts = components(pattern);
  if (parts.empty()) return std::nullopt;
  // A pattern without a leading slash must start with a folder variable. The resolved folder goes
  // in as literal parts, so a "*" in a real folder's name is no wildcard.
  if (!pattern.starts_with('/')) {
    auto folder = folders.variable(parts.front());
    if (!folder) return std::nullopt;
    // The folder itself may sit behind a link (a home on another disk).
    auto resolved = resolve_existing(*folder);
    if (!resolved) return std::nullopt;
    for (auto name : components(*resolved))
      glob.parts_.push_back({Part::kLiteral, std::string(name)});
    parts.erase(parts.begin());
  }
  for (auto name : parts) {
    Part::Kind kind = name == "**"                               ? Part::kAny
                      : name.find('*') != std::string_view::npos ? Part::kGlob
                                                                 : Part::kLiteral;
    glob.parts_.push_back({kind, std::string(name)});
  }
  return glob;
}

// Which counts of names each prefix of the pattern can take, one part at a
// time: a pattern of many "**" costs parts x names, never a search of every
// way to split the path between them.
bool PathGlob::match_parts(const std::vector<Part>& parts,
                           const std::vector<std::string_view>& names) {
  std::vector<char> taken(names.size() + 1, 0);
  taken[0] = 1;
  for (const Part& part : parts) {
    std::vector<char> next(names.size() + 1, 0);
    bool reached = false;
    for (size_t n = 0; n <= names.size(); ++n) {
      if (part.kind == Part::kAny) {
        // "**" may take no name at all, so the smallest count reached and all counts above it
        // become reachable.
        reached = reached || taken[n];
        next[n] = reached;
      } else if (taken[n] && n < names.size() &&
                 (part.kind == Part::kLiteral ? part.text == names[n]
                                              : wildcard(part.text, names[n]))) {
        next[n + 1] = 1;
      }
    }
    taken.swap(next);
  }
  return taken[names.size()];
}

bool PathGlob::matches(std::string_view resolved_path) const {
  return match_parts(parts_, components(resolved_path));
}

std::string PathGlob::literal_root() const {
  std::vector<std::string_view> names;
  for (const auto& part : parts_) {
    if (part.kind != Part::kLiteral) break;
    names.push_back(part.text);
  }
  return join(names);
}

std::optional<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  auto colon = pattern.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlPattern out;
  out.scheme_ = std::string(pattern.substr(0, colon));
  std::string_view rest = pattern.substr(colon + 1);
  out.special_ = rest.starts_with("//");
  if (!out.special_) {
    out.path_ = std::string(rest);
    return out;
  }
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // A pattern that ends after the host covers any path, while one that ends in a lone "/" covers
  // only the path "/".
  out.path_ = slash == std::string_view::npos ? "*" : std::string(rest.substr(slash));
  // A host given as "*" covers any port too.
  auto port_colon = authority.rfind(':');
  // A colon with a "]" behind it is part of an IPv6 host: "[::1]" has no port, "[::1]:8080" has
  // port 8080.
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) == std::string_view::npos) {
    out.host_ = std::string(authority.substr(0, port_colon));
    out.port_ = std::string(authority.substr(port_colon + 1));
  } else {
    out.host_ = std::string(authority);
    if (out.host_ == "*") out.port_.assign(1, '*');
  }
  if (out.host_.empty()) return std::nullopt;
  return out;
}

bool UrlPattern::matches(std::string_view address) const {
  auto url = common::parse_url(address);
  if (!url) return false;
  // An address with a user name or password matches no pattern, and allows_url then refuses it for
  // want of an allow match.
  if (!url->username.empty() || !url->password.empty()) return false;
  if (url->scheme != scheme_) return false;
  if (!special_) {
    std::string rest = url->path;
    if (url->query) rest.append(1, '?').append(*url->query);
    return wildcard(path_, rest);
  }
  if (!url->host || !wildcard(host_, *url->host)) return false;
  std::string port = url->port ? std::to_string(*url->port) : "";
  if (!wildcard(port_, port)) return false;
  // The query counts as part of the path text: the pattern "/x" misses "/x?y=1", while "/x*" takes
  // it.
  std::string rest = url->path;
  if (url->query) rest.append(1, '?').append(*url->query);
  return wildcard(path_, rest);
}

std::expected<std::string, std::string> CallScope::check_path(std::string_view path) const {
  PlacedPath placed = QUENFOLD_TRY(place_path(path));
  return std::move(placed.resolved);
}

std::expected<CallScope::PlacedPath, std::string> CallScope::place_path(
    std::string_view path) const {
  auto forbidden = [&] { return std::unexpected(fmt::format("forbidden path: {}", path)); };
  auto normal = normalize_lexically(path);
  if (!normal) return forbidden();
  std::vector<std::string> folders;
  for (const auto& entry : allow)
    if (entry->path) folders.push_back(entry->path->literal_root());
  auto resolved = resolve_within(*normal, folders);
  if (!resolved) return forbidden();
  // Both loops test the resolved path, and deny goes first, so no allow match can override it.
  for (const auto& entry : deny)
    if (entry->path && entry->path->matches(*resolved)) return forbidden();
  std::optional<std::string> root;
  for (const auto& entry : allow) {
    if (!entry->path || !entry->path->matches(*resolved)) continue;
    std::string folder = entry->path->literal_root();
    if (!root || folder.size() > root->size()) root = std::move(folder);
  }
  if (!root) return forbidden();
  return PlacedPath{std::move(*resolved), std::move(*root)};
}

bool CallScope::allows_url(std::string_view address) const {
  auto matches = [&](const auto& entries) {
    for (const auto& entry : entries)
      if (entry->url && entry->url->matches(address)) return true;
    return false;
  };
  return !matches(deny) && matches(allow);
}

// Picks entries without consulting `deny`, so it does not replace allows_url or place_path. Text
// without a leading slash fails resolve_existing, which leaves only the url patterns to hit.
std::vector<nlohmann::json> CallScope::matching_entries(std::string_view path_or_url) const {
  std::vector<nlohmann::json> out;
  auto resolved = resolve_existing(path_or_url);
  for (const auto& entry : allow) {
    bool hit = (entry->url && entry->url->matches(path_or_url)) ||
               (entry->path && resolved && entry->path->matches(*resolved));
    if (hit) out.push_back(entry->raw);
  }
  return out;
}

std::expected<PermissionChecker, std::string> PermissionChecker::build(
    const context::PermissionGrants& grants, const Folders& folders) {
  // One bad pattern ends the whole build. Entries are held by shared pointers, so authorize can
  // copy the lists for a call without copying the compiled patterns.
  auto compile_entries =
      [&](const std::vector<nlohmann::json>& raw) -> std::expected<Entries, std::string> {
    Entries out;
    for (const auto& item : raw) {
      auto entry = std::make_shared<CallScope::Entry>();
      entry->raw = item;
      if (item.contains("path")) {
        entry->path = PathGlob::compile(item["path"].get<std::string>(), folders);
        if (!entry->path) return std::unexpected(fmt::format("bad path pattern {}", item.dump()));
      }
      if (item.contains("url")) {
        entry->url = UrlPattern::compile(item["url"].get<std::string>());
        if (!entry->url) return std::unexpected(fmt::format("bad url pattern {}", item.dump()));
      }
      out.push_back(std::move(entry));
    }
    return out;
  };
  auto compile_scope =
      [&](const context::Scope& scope) -> std::expected<CompiledScope, std::string> {
    auto allow = QUENFOLD_TRY(compile_entries(scope.allow));
    auto deny = QUENFOLD_TRY(compile_entries(scope.deny));
    return CompiledScope{std::move(allow), std::move(deny)};
  };
  PermissionChecker checker;
  // Command scopes come before the grants because copy_grants checks each scope id against them.
  // authorize relies on that check when it looks ids up with at(), which throws on an unknown one.
  for (const auto& [id, scope] : grants.command_scopes) {
    checker.command_scopes_[id] = QUENFOLD_TRY(compile_scope(scope));
  }
  for (const auto& [plugin, scope] : grants.plugin_scopes) {
    checker.plugin_scopes_[plugin] = QUENFOLD_TRY(compile_scope(scope));
  }
  auto copy_grants = [&](const auto& from, auto& to) -> std::optional<std::string> {
    for (const auto& [name, list] : from) {
      for (const auto& grant : list) {
        if (grant.scope && !checker.command_scopes_.contains(*grant.scope))
          return fmt::format("{} names missing scope {}", name, *grant.scope);
        to[name].push_back({grant.windows, grant.scope});
      }
    }
    return std::nullopt;
  };
  if (auto error = copy_grants(grants.allowed, checker.allowed_)) return std::unexpected(*error);
  if (auto error = copy_grants(grants.denied, checker.denied_)) return std::unexpected(*error);
  return checker;
}

std::expected<CallScope, std::string> PermissionChecker::authorize(
    const std::string& name, const std::string& window) const {
  auto refused = [&] {
    return std::unexpected(fmt::format("Command {} not allowed by ACL", name));
  };
  auto applies = [&](const CompiledGrant& grant) {
    for (const auto& pattern : grant.windows)
      if (label_matches(pattern, window)) return true;
    return false;
  };
  if (auto denied = denied_.find(name); denied != denied_.end()) {
    // One denied grant for this window refuses the command outright; the grant's scope is not
    // looked at.
    for (const auto& grant : denied->second)
      if (applies(grant)) return refused();
  }
  auto found = allowed_.find(name);
  if (found == allowed_.end()) return refused();
  CallScope scope;
  // Kept apart from the lists because a grant may carry no scope. The command is then allowed with
  // empty lists, and path and address checks refuse everything unless the plug-in's scope adds
  // entries.
  bool any = false;
  auto take = [&](const CompiledScope& from) {
    scope.allow.insert(scope.allow.end(), from.allow.begin(), from.allow.end());
    scope.deny.insert(scope.deny.end(), from.deny.begin(), from.deny.end());
  };
  for (const auto& grant : found->second) {
    if (!applies(grant)) continue;
    any = true;
    if (grant.scope) take(command_scopes_.at(*grant.scope));
  }
  if (!any) return refused();
  auto bar = name.find('|');
  // Skips 7 characters and reads up to the bar: with "|" at 9 that is two characters. Without a
  // bar the plug-in name is empty. The name must have at least 7 characters, or substr throws.
  std::string plugin = name.substr(7, bar == std::string::npos ? 0 : bar - 7);
  if (auto it = plugin_scopes_.find(plugin); it != plugin_scopes_.end()) take(it->second);
  return scope;
}

}  // namespace quenfold::shell
