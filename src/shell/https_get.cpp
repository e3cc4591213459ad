/*
 * Fetches one HTTPS address on the calling thread and returns when the transfer is over. Curl's
 * header and body callbacks share a small record on the caller's stack, which tracks whether the
 * start was announced and how many bytes came in. Only answers with a 2xx status reach the
 * request's callbacks, with the start before the first piece of the body. The text variant is
 * built on the same call and gathers the pieces in a string.
 */
#include "src/shell/https_get.h"

#include <curl/curl.h>
#include <fmt/core.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "src/platform/os_error.h"
#include "src/shell/curl_library.h"

namespace quenfold::shell {

namespace {

// A file that can't be opened reads as empty.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lives on the stack of `https_get`, which is enough because the transfer ends before that
// function returns.
struct Transfer {
  const HttpsGet* request;
  CURL* curl;
  bool started = false;
  uint64_t received = 0;
  bool too_big = false;
};

// Reached from the headers, the body and the end of the request; the flag makes sure `on_start` is
// called once, whichever comes first.
void start_once(Transfer& t) {
  if (t.started) return;
  t.started = true;
  // Curl reports -1 for an unknown length, which becomes nullopt; a length of 0 is passed on as 0.
  curl_off_t length = -1;
  curl_api().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t.request->on_start)
    t.request->on_start(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
}

bool success_status(CURL* curl) {
  long status = 0;
  curl_api().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // The blank line ends one answer's headers; redirects have their own.
  if ((line == "\r\n" || line == "\n") && success_status(t.curl)) start_once(t);
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Claiming the bytes as handled lets curl finish normally, so `https_get` can report the status
  // instead of a write error.
  if (!success_status(t.curl)) return n;  // an error page is not handed on
  start_once(t);
  // With a limit of 100 and two pieces of 60, the first is handed on and the second brings the
  // count to 120 and ends the transfer. A failed request may therefore already have delivered part
  // of its body.
  t.received += n;
  if (t.received > t.request->max_bytes) {
    t.too_big = true;
    return 0;
  }
  if (t.request->on_chunk) t.request->on_chunk(std::string_view(data, n));
  return n;
}

// CURLOPT_CAINFO would replace the system's store, so both go in as one blob.
std::string trust_bundle(CURL* curl, const std::string& extra_ca_file) {
  char* system_path = nullptr;
  curl_api().easy_getinfo(curl, CURLINFO_CAINFO, &system_path);
  std::string bundle = system_path ? read_file(system_path) : std::string();
  // Without a newline at the end, the last line of the store would join the first line of the
  // extra file.
  if (!bundle.empty() && !bundle.ends_with('\n')) bundle += '\n';
  return bundle + read_file(extra_ca_file);
}

}  // namespace

std::expected<void, std::string> https_get(const HttpsGet& request) {
  if (const auto& library = curl_library(); !library) return std::unexpected(library.error());
  // The decltype only borrows the function's type; the calls themselves go through `curl_api()`.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_api().easy_init(),
                                                           curl_api().easy_cleanup);
  if (!curl) return std::unexpected("libcurl could not start");
  Transfer t{&request, curl.get()};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_api().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_api().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_api().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_api().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_api().easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_api().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_api().easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Limits the whole transfer, connecting and redirects included, not just a pause in it.
  curl_api().easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  curl_api().easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_api().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_api().easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_api().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_api().easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Declared outside the block because curl reads the blob in place until the transfer is over.
  std::string bundle;
  if (!request.extra_ca_file.empty()) {
    bundle = trust_bundle(c, request.extra_ca_file);
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_api().easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }
  CURLcode code = curl_api().easy_perform(c);
  // Checked before the code, since curl knows this case only as a write error.
  if (t.too_big) return std::unexpected(fmt::format("{} is larger than expected", request.url));
  if (code != CURLE_OK)
    return std::unexpected(fmt::format("could not fetch {}: {}", request.url,
                                       error[0] ? error : curl_api().easy_strerror(code)));
  long status = 0;
  curl_api().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Curl counts a 404 as a completed transfer, so the status needs a check of its own.
  if (status < 200 || status >= 300)
    return std::unexpected(fmt::format("{} answered with status {}", request.url, status));
  start_once(t);  // an empty body still starts
  return {};
}

// `max_bytes` also bounds the memory used, as the whole body is held in one string. On failure,
// the part received so far is dropped.
std::expected<std::string, std::string> https_get_text(const std::string& url,
                                                       const std::string& extra_ca_file,
                                                       uint64_t max_bytes) {
  std::string body;
  HttpsGet request;
  request.url = url;
  request.extra_ca_file = extra_ca_file;
  request.timeout = std::chrono::seconds(60);
  request.max_bytes = max_bytes;
  request.on_chunk = [&body](std::string_view chunk) { body.append(chunk); };
  QUENFOLD_TRY(https_get(request));
  return body;
}

}  // namespace quenfold::shell
