#pragma once

#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/grants.h"
#include "src/shell/folders.h"

namespace quenfold::shell {

// A path made absolute-clean: "." and ".." resolved lexically; an error for a
// relative path or one holding NUL.
std::expected<std::string, std::string> normalize_lexically(std::string_view path);

// The normalised path with every existing component (the last one too)
// resolved through links; the missing rest stays as written. A dangling link
// on the way is an error.
std::expected<std::string, std::string> resolve_existing(std::string_view path);

// Our glob rules: case-sensitive, "*" within one component, "**" any number
// of whole components, dots literal. Folder variables are expanded (and the
// folder resolved) when compiled.
class PathGlob {
 public:
  static std::optional<PathGlob> compile(std::string_view pattern, const Folders& folders);
  bool matches(std::string_view resolved_path) const;
  // The folder the pattern names before its first wildcard ("/" for none).
  std::string literal_root() const;

 private:
  struct Part {
    enum Kind { kLiteral, kGlob, kAny } kind;
    std::string text;
  };
  static bool match_parts(const std::vector<Part>& parts,
                          const std::vector<std::string_view>& names);
  std::vector<Part> parts_;
};

// "scheme://host[:port][path]" or "scheme:rest"; "*" matches any run of
// characters in host, port and path.
class UrlPattern {
 public:
  static std::optional<UrlPattern> compile(std::string_view pattern);
  bool matches(std::string_view address) const;

 private:
  std::string scheme_;
  bool special_ = false;
  std::string host_, port_, path_;
};

// The entries a call may use: those of its matching grants' command scopes
// and of its plug-in's scope.
class CallScope {
 public:
  struct Entry {
    nlohmann::json raw;
    std::optional<PathGlob> path;
    std::optional<UrlPattern> url;
  };

  // A checked path: resolved through links as it stood when checked (once
  // the way reaches a grant's folder, only links that stay beneath it are
  // followed), and the folder of the most specific allowing pattern, which
  // the plug-in holds open so that nothing swapped in later leads out of it.
  struct PlacedPath {
    std::string resolved;
    std::string root;
  };

  // The resolved path the plug-in must act on, or "forbidden path: {}".
  std::expected<std::string, std::string> check_path(std::string_view path) const;
  std::expected<PlacedPath, std::string> place_path(std::string_view path) const;
  bool allows_url(std::string_view address) const;
  // The allowed entries whose "path" or "url" matches (for the opener's
  // "app" rule).
  std::vector<nlohmann::json> matching_entries(std::string_view path_or_url) const;

  std::vector<std::shared_ptr<const Entry>> allow;
  std::vector<std::shared_ptr<const Entry>> deny;
};

// Decides plug-in calls from the built-in grants.
class PermissionChecker {
 public:
  // Every pattern of the grants must compile; an error names the bad one.
  static std::expected<PermissionChecker, std::string> build(
      const context::PermissionGrants& grants, const Folders& folders);

  // The call's scope, or "Command {} not allowed by ACL".
  std::expected<CallScope, std::string> authorize(const std::string& name,
                                                  const std::string& window) const;

 private:
  using Entries = std::vector<std::shared_ptr<const CallScope::Entry>>;
  struct CompiledScope {
    Entries allow, deny;
  };
  struct CompiledGrant {
    std::vector<std::string> windows;
    std::optional<uint64_t> scope;
  };
  std::map<std::string, std::vector<CompiledGrant>> allowed_;
  std::map<std::string, std::vector<CompiledGrant>> denied_;
  std::map<uint64_t, CompiledScope> command_scopes_;
  std::map<std::string, CompiledScope> plugin_scopes_;
};

// A label against a window pattern: "*" matches any run of characters.
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace quenfold::shell
