#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

// libcurl, loaded when the first request needs it rather than linked: with
// the libraries it needs (OpenSSL, LDAP, SSH, RTMP, Kerberos...) it cost
// every start their loading and relocation before main, for requests that
// come after the window's first frame.
namespace quenfold::shell {

// The functions the HTTP code calls, resolved from the loaded library.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_version_info) version_info;
};

// The system's libcurl, loaded and initialised on the first call, or why it
// could not be; the same answer after that. Any thread may call it.
const std::expected<const CurlLibrary*, std::string>& curl_library();

// The loaded library, for code that has already checked curl_library().
inline const CurlLibrary& curl_api() { return **curl_library(); }

// Loads and initialises the library in `file` (a name the dynamic linker
// looks up, or a path); the library stays loaded.
std::expected<const CurlLibrary*, std::string> load_curl_library(const std::string& file);

}  // namespace quenfold::shell
