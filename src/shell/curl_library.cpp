/*
 * Opens libcurl at run time and fills a table of function pointers that callers use in place of
 * linked symbols. The loader opens the library, looks up each name, then runs curl's global
 * initialisation, and hands out the table only if all three steps succeed. The accessor keeps the
 * first outcome for the whole process.
 */
#include "src/shell/curl_library.h"

#include <dlfcn.h>
#include <fmt/core.h>

#include <type_traits>

namespace quenfold::shell {

namespace {

// The soname of the ABI the headers describe (Debian's libcurl4).
constexpr char kLibraryFile[] = "libcurl.so.4";

}  // namespace

std::expected<const CurlLibrary*, std::string> load_curl_library(const std::string& file) {
  // RTLD_NOW makes unresolved symbols fail here, where the error can be returned, not at a later
  // call.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return std::unexpected(
        fmt::format("libcurl ({}) could not be loaded: {}", file, why ? why : "unknown error"));
  }
  // Leaked with the library: transfers on other threads may run until exit.
  auto* library = new CurlLibrary;
  std::string missing;
  auto resolve = [&](auto& function, const char* name) {
    void* symbol = dlsym(handle, name);
    // Only the first absent name is kept: with curl_multi_poll and curl_multi_wakeup both absent,
    // the error names curl_multi_poll.
    if (!symbol && missing.empty()) missing = name;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
  };
  // The table starts uninitialised, so a field added to CurlLibrary needs its own line here.
  resolve(library->easy_init, "curl_easy_init");
  resolve(library->easy_setopt, "curl_easy_setopt");
  resolve(library->easy_getinfo, "curl_easy_getinfo");
  resolve(library->easy_perform, "curl_easy_perform");
  resolve(library->easy_pause, "curl_easy_pause");
  resolve(library->easy_cleanup, "curl_easy_cleanup");
  resolve(library->easy_strerror, "curl_easy_strerror");
  resolve(library->multi_init, "curl_multi_init");
  resolve(library->multi_add_handle, "curl_multi_add_handle");
  resolve(library->multi_remove_handle, "curl_multi_remove_handle");
  resolve(library->multi_perform, "curl_multi_perform");
  resolve(library->multi_info_read, "curl_multi_info_read");
  resolve(library->multi_poll, "curl_multi_poll");
  resolve(library->multi_wakeup, "curl_multi_wakeup");
  resolve(library->multi_cleanup, "curl_multi_cleanup");
  resolve(library->slist_append, "curl_slist_append");
  resolve(library->slist_free_all, "curl_slist_free_all");
  resolve(library->version_info, "curl_version_info");
  decltype(&::curl_global_init) global_init = nullptr;
  resolve(global_init, "curl_global_init");
  // Must come before global_init is called, since that pointer may be null too.
  if (!missing.empty()) {
    delete library;
    dlclose(handle);
    return std::unexpected(
        fmt::format("libcurl ({}) lacks {}: it is too old or not libcurl", file, missing));
  }
  if (CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    std::string why = library->easy_strerror(code);
    delete library;
    return std::unexpected(fmt::format("libcurl ({}) could not start: {}", file, why));
  }
  return library;
}

const std::expected<const CurlLibrary*, std::string>& curl_library() {
  // A failure is kept as well, so later calls don't retry; concurrent first callers wait for the
  // one load.
  static const auto loaded = load_curl_library(kLibraryFile);
  return loaded;
}

}  // namespace quenfold::shell
