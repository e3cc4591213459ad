/*
 * Checks loading libcurl at run time: the shared copy that callers get from one accessor, and the
 * error text when a given library file cannot be used.
 */
#include "src/shell/curl_library.h"

#include <gtest/gtest.h>

#include <string>

namespace quenfold::shell {
namespace {

TEST(CurlLibrary, LoadsTheSystemsLibraryOnce) {
  const auto& first = curl_library();
  ASSERT_TRUE(first) << first.error();
  const curl_version_info_data* version = (*first)->version_info(CURLVERSION_NOW);
  ASSERT_NE(version, nullptr);
  EXPECT_NE(version->features & CURL_VERSION_SSL, 0) << version->version;
  // Both the address and what it holds must match, so a second call hands back the first result
  // instead of loading again.
  EXPECT_EQ(&curl_library(), &first);
  EXPECT_EQ(*curl_library(), *first);
}

TEST(CurlLibrary, SaysWhyALibraryCannotServe) {
  struct Case {
    std::string file;
    std::string says;
  };
  const Case cases[] = {
      {"libcurl-that-is-not-installed.so.4",
       "libcurl (libcurl-that-is-not-installed.so.4) could not be loaded: "},
      // Present and loadable, but not libcurl.
      {"libc.so.6", "libcurl (libc.so.6) lacks curl_easy_init"},
  };
  for (const auto& [file, says] : cases) {
    auto loaded = load_curl_library(file);
    ASSERT_FALSE(loaded) << file;
    EXPECT_TRUE(loaded.error().starts_with(says)) << loaded.error();
  }
}

}  // namespace
}  // namespace quenfold::shell
