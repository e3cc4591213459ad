/*
 * Checks how a request path is mapped to a stored page, by resolving paths against the default
 * store and comparing key, bytes and content type.
 */
#include "src/shell/asset_scheme.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quenfold::shell {
namespace {

using context::AssetStore;

TEST(AssetServing, PathsMapToTheirPages) {
  AssetStore store;
  struct Case {
    std::string_view request, served;
  };
  // The cases cover a left-out ".html", a slash at the end, "%61" standing for "a", and a path
  // without a page, which gets the index page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/app", "/app.html"},
      {"/app/", "/app.html"},
      {"/app.html", "/app.html"},
      {"/login", "/login.html"},
      {"/preview", "/preview.html"},
      {"/%61pp", "/app.html"},
      {"/no/such/page", "/index.html"},
      {"/INDEX.HTML", "/index.html"},
      {"/_app/version.json", "/_app/version.json"},
      {"/favicon.png", "/favicon.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    auto served = shell::resolve_asset(store, c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.served);
    EXPECT_EQ(served->bytes, *store.get(c.served));
  }
  EXPECT_EQ(shell::resolve_asset(store, "/app")->content_type, "text/html");
  EXPECT_EQ(shell::resolve_asset(store, "/_app/version.json")->content_type, "application/json");
}

TEST(AssetServing, NothingWithoutAnIndexPage) {
  // With no index page in the store there is nothing to fall back to, so even "/" gives no asset.
  AssetStore empty({}, {});
  EXPECT_FALSE(shell::resolve_asset(empty, "/"));
}

}  // namespace
}  // namespace quenfold::shell
