/*
 * Runs HTTP transfers on one background thread that drives a curl multi handle. A request is
 * checked and turned into an easy handle on the caller's thread, then posted to the loop, which
 * alone touches the handle from there on. Curl's header and body callbacks fill a shared state
 * under its mutex, and callers either find their answer there or leave a callback that the loop
 * answers later. Callbacks run after the mutex is released, so they may call back into the
 * transfer. When no transfer has run for a while, the loop drops its connections to free memory.
 */
#include "src/shell/http_client.h"

#include <curl/curl.h>
#include <fmt/core.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "context/settings.h"
#include "src/shell/curl_library.h"

namespace quenfold::shell {

namespace {

// A body not read by the page is held up to this much, then the transfer
// pauses until the page reads.
constexpr size_t kMaxBuffered = 1 << 20;
// One redirect beyond this makes curl end the transfer with an error, which reaches the callbacks
// through `finish`.
constexpr long kMaxRedirects = 20;
constexpr char kCancelled[] = "Request cancelled";

// How long the loop keeps its connections open with no transfer running.
std::atomic<std::chrono::milliseconds> idle_connections_kept{std::chrono::seconds(20)};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Line ends are cut from the back only: curl hands over header lines with their CR LF still
// attached.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Header names and methods must pass this before they go into a request. Control characters,
// spaces, non-ASCII bytes and separators are refused, so "X-Trace" passes and "X Trace" fails on
// its space.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 32 || c >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
            std::string_view::npos)
      return false;
  }
  return true;
}

// A line break in a value would start a new header line, and a NUL would cut the C string given to
// curl. The explicit length 3 keeps that NUL in the search set.
bool is_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The trusted roots: the system's bundle plus the extra CA file a test build
// names. Verification itself is never turned off.
struct TrustedRoots {
  // Curl reads these bytes in place for each transfer, so they must not change or move once built.
  std::optional<std::string> bundle;  // nothing: curl's own defaults
  std::optional<std::string> error;
};

// Built on first use and kept, so a later change of the setting or of the files has no effect in
// this process. An error here is also kept, and `start` then refuses each request.
const TrustedRoots& trusted_roots() {
  // Leaked: other threads may still read it while the process exits.
  static const TrustedRoots& roots = *new TrustedRoots([] {
    TrustedRoots out;
    std::string extra = context::setting_text("/tls/extraCaFile");
    if (extra.empty()) return out;
    auto slurp = [](const std::string& path) -> std::optional<std::string> {
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::nullopt;
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto added = slurp(extra);
    if (!added || added->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      out.error = fmt::format("the extra CA file {} can't be read", extra);
      return out;
    }
    // The blob given to curl takes the place of its default roots, so the system's bundle has to
    // be read and put in front of the extra file.
    const char* system = curl_api().version_info(CURLVERSION_NOW)->cainfo;
    std::string bundle = slurp(system ? system : "/etc/ssl/certs/ca-certificates.crt").value_or("");
    // The newline keeps the last line of the first bundle from running into the first BEGIN line
    // of the added one.
    bundle.append("\n").append(*added);
    out.bundle = std::move(bundle);
    return out;
  }());
  return roots;
}

}  // namespace

// What the caller's HttpTransfer and the loop share. Curl holds only a raw pointer to it, so the
// loop's `active_` map keeps a reference for as long as the easy handle is in the multi handle.
struct HttpTransfer::State {
  HttpRequest request;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Guards the fields below it. Those above are set up in `start` before the loop gets the state.
  std::mutex mutex;
  // The headers of the answer now arriving, which may turn out to be a redirect or an interim one;
  // `head` is set only for the final answer.
  HttpHead building;
  std::optional<HttpHead> head;
  // The first failure stays: a later one does not replace its text.
  std::optional<std::string> failure;
  bool finished = false;
  // Set when `on_write` has stopped curl; the next `read` clears it and resumes the transfer.
  bool paused = false;
  std::string buffer;
  HeadCallback head_callback;
  ChunkCallback chunk_callback;

  // The easy handle goes first, as it still refers to the header list.
  ~State() {
    if (easy) curl_api().easy_cleanup(easy);
    if (header_list) curl_api().slist_free_all(header_list);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_write(char* data, size_t size, size_t count, void* self);
  void finish(CURLcode code);
  void fail(std::string text);
};

namespace {

// The one multi handle and the thread that drives it. Other threads hand it
// work through `post`, which wakes the poll.
class Loop {
 public:
  static Loop& get() {
    // Lives as long as the process: threads still running at exit may use it.
    static auto* loop = new Loop;
    return *loop;
  }

  // Tasks run on the loop's thread in the order posted, so the `add` from `start` comes before the
  // `remove` of a later cancel.
  void post(std::function<void()> task) {
    // Under the lock: the loop may swap its multi handle for a new one.
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    curl_api().multi_wakeup(multi_);
  }

  // The handle is copied out before the move empties `state`. From here the map's reference keeps
  // the state alive under curl's raw pointers.
  void add(std::shared_ptr<HttpTransfer::State> state) {
    CURL* easy = state->easy;
    active_[easy] = std::move(state);
    curl_api().multi_add_handle(multi_, easy);
    connected_ = true;
    quiet_since_ = std::chrono::steady_clock::now();
  }

  // Does nothing for a transfer that already ended or never got here. Erasing the entry may drop
  // the map's reference, so the caller must hold one of its own.
  void remove(HttpTransfer::State* state) {
    auto it = active_.find(state->easy);
    if (it == active_.end()) return;
    curl_api().multi_remove_handle(multi_, state->easy);
    active_.erase(it);
    quiet_since_ = std::chrono::steady_clock::now();
  }

  ~Loop() {
    post([this] { stopping_ = true; });
    thread_.join();
    for (auto& [easy, state] : active_) curl_api().multi_remove_handle(multi_, easy);
    active_.clear();
    curl_api().multi_cleanup(multi_);
  }

 private:
  // The multi handle must exist before the thread starts, since `run` uses it at once. Starting
  // the thread in the body also means the members declared after `thread_` are already
  // initialized.
  Loop() {
    multi_ = curl_api().multi_init();
    thread_ = std::thread([this] { run(); });
  }

  void run() {
    while (!stopping_) {
      std::vector<std::function<void()>> tasks;
      {
        // The tasks are taken out under the lock and run without it, so a task may itself cause a
        // `post` without a deadlock.
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      int running = 0;
      curl_api().multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_api().multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = active_.find(message->easy_handle);
        if (it == active_.end()) continue;
        // This copy keeps the state alive past `remove`, and the result is read before it, because
        // curl's message does not outlive the removal of its handle.
        auto state = it->second;
        CURLcode code = message->data.result;
        remove(state.get());
        state->finish(code);
      }
      const auto now = std::chrono::steady_clock::now();
      // The idle time counts from the last pass with a transfer. With 20 s kept and the last
      // transfer gone at second 100, the connections close at about second 120, or up to a second
      // later because of the poll's timeout.
      if (!active_.empty()) quiet_since_ = now;
      if (connected_ && now - quiet_since_ >= idle_connections_kept.load()) close_connections();
      // Sleeps until a socket is ready, a `post` wakes it or a second passes. The timeout is what
      // lets the idle check run when nothing else happens.
      if (!stopping_) curl_api().multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  // Each open connection holds its TLS state and the trusted roots it parsed,
  // about a megabyte, which an idle app has no use for: the multi handle goes
  // with its connection cache, a new one takes its place, and what they held
  // goes back to the system. The next request connects again.
  void close_connections() {
    CURLM* fresh = curl_api().multi_init();
    CURLM* old = nullptr;
    {
      // Swapped under the lock so that a `post` on another thread never wakes a handle that is
      // being freed. The old one is cleaned up after the lock is released, so posting threads need
      // not wait for connections to close.
      std::lock_guard lock(mutex_);
      old = std::exchange(multi_, fresh);
    }
    curl_api().multi_cleanup(old);
    // Keeps later idle passes from replacing the handle again until `add` brings a new transfer.
    connected_ = false;
    malloc_trim(0);
  }

  // Replaced only by the loop thread, under `mutex_`. Other threads must hold that lock to use it;
  // the loop thread reads it without.
  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  bool stopping_ = false;   // loop thread only
  bool connected_ = false;  // loop thread only: a transfer ran since the last close
  std::chrono::steady_clock::time_point quiet_since_;             // loop thread only
  std::map<CURL*, std::shared_ptr<HttpTransfer::State>> active_;  // loop thread only
};

}  // namespace

// Curl calls this once for each header line, for each answer in a redirect chain. For a 301 with a
// Location followed by a 200, the status line of the 200 clears what the 301 left in `building`,
// and only the blank line after the 200's headers sets `head` and answers the callback.
size_t HttpTransfer::State::on_header(char* data, size_t size, size_t count, void* self) {
  auto* state = static_cast<State*>(self);
  std::string_view line(data, size * count);
  HeadCallback callback;
  HttpHead head;
  {
    std::lock_guard lock(state->mutex);
    if (state->failure) return 0;
    if (state->head) return size * count;  // trailers
    if (line.starts_with("HTTP/")) {
      state->building = {};
      // "HTTP/1.1 429 Too Many Requests": the reason after the code.
      auto first = line.find(' ');
      // In the example the spaces are at 8 and 12, so the text starts at 13. A line without a
      // second space leaves the text empty.
      auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
      if (second != std::string_view::npos)
        state->building.status_text = std::string(trim(line.substr(second + 1)));
      return size * count;
    }
    if (!trim(line).empty()) {
      auto colon = line.find(':');
      // A name sent more than once, such as set-cookie, gives one entry each, in the order
      // received.
      if (colon != std::string_view::npos)
        state->building.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                             std::string(trim(line.substr(colon + 1))));
      return size * count;
    }
    // The end of one answer's headers.
    long status = 0;
    curl_api().easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
    char* url = nullptr;
    curl_api().easy_getinfo(state->easy, CURLINFO_EFFECTIVE_URL, &url);
    std::string answered = url ? url : state->request.url;
    // Checked at the end of each answer's headers, redirects included. Both functions run on the
    // loop's thread with the mutex held, so they must not call this transfer's members.
    if (state->request.allows_url && !state->request.allows_url(answered)) {
      state->failure = state->request.refusal ? state->request.refusal(answered) : "refused";
      callback = std::move(state->head_callback);
    } else if (status < 200) {
      return size * count;
    } else {
      // A redirect status without a Location can't be followed, so it counts as the final answer.
      bool redirect =
          status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      bool located = std::any_of(state->building.headers.begin(), state->building.headers.end(),
                                 [](const auto& h) { return h.first == "location"; });
      if (redirect && located) return size * count;  // curl follows it
      state->building.status = status;
      state->building.url = answered;
      state->head = state->building;
      head = *state->head;
      callback = std::move(state->head_callback);
    }
  }
  if (callback) {
    // A final answer has a status of at least 200, so zero here means the address was refused.
    if (head.status)
      callback(std::move(head));
    else
      callback(std::unexpected(*state->failure));
  }
  // Returning 0 makes curl abort the transfer. `finish` then keeps the refusal's text and answers
  // a waiting read with it.
  return head.status ? size * count : 0;
}

size_t HttpTransfer::State::on_write(char* data, size_t size, size_t count, void* self) {
  auto* state = static_cast<State*>(self);
  ChunkCallback callback;
  HttpChunk chunk;
  {
    std::lock_guard lock(state->mutex);
    if (state->failure) return 0;
    // The limit is checked before the append, so the buffer can pass it by one piece: at 1,048,000
    // bytes a piece of 16,384 is still taken, and the next one pauses. Curl keeps the refused
    // piece and delivers it again after the resume.
    if (!state->chunk_callback && state->buffer.size() >= kMaxBuffered) {
      state->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    state->buffer.append(data, size * count);
    // A waiting read gets the bytes at once and is used up; the bytes that follow collect in the
    // buffer until the next read.
    if (state->chunk_callback) {
      callback = std::move(state->chunk_callback);
      chunk.data.swap(state->buffer);
    }
  }
  if (callback) callback(std::move(chunk));
  return size * count;
}

// Runs on the loop's thread after the transfer has left the multi handle. Bytes no read has asked
// for stay in the buffer for later reads.
void HttpTransfer::State::finish(CURLcode code) {
  HeadCallback head_cb;
  ChunkCallback chunk_cb;
  std::expected<HttpHead, std::string> head_answer = std::unexpected(std::string());
  std::expected<HttpChunk, std::string> chunk_answer = std::unexpected(std::string());
  {
    std::lock_guard lock(mutex);
    finished = true;
    // A failure already there, from a cancel or a refused address, explains more than the write
    // error curl reports after its callback returned 0.
    if (code != CURLE_OK && !failure) {
      failure = error_buffer[0]
                    ? fmt::format("{}: {}", curl_api().easy_strerror(code), error_buffer)
                    : std::string(curl_api().easy_strerror(code));
    }
    if (!head && !failure) {
      // An answer without a final header block (HTTP/0.9 style): take what
      // curl knows.
      curl_api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &building.status);
      char* url = nullptr;
      curl_api().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      building.url = url ? url : request.url;
      head = building;
    }
    head_cb = std::move(head_callback);
    if (head_cb) {
      if (failure)
        head_answer = std::unexpected(*failure);
      else
        head_answer = *head;
    }
    chunk_cb = std::move(chunk_callback);
    if (chunk_cb) {
      if (failure)
        chunk_answer = std::unexpected(*failure);
      else
        chunk_answer = HttpChunk{std::move(buffer), true};
      buffer.clear();
    }
  }
  if (head_cb) head_cb(std::move(head_answer));
  if (chunk_cb) chunk_cb(std::move(chunk_answer));
}

// Runs on the calling thread and answers the waiting callbacks there. After the end it does
// nothing, so a late cancel leaves a finished answer readable.
void HttpTransfer::State::fail(std::string text) {
  HeadCallback head_cb;
  ChunkCallback chunk_cb;
  {
    std::lock_guard lock(mutex);
    if (finished) return;
    if (!failure) failure = std::move(text);
    // The callbacks get the first failure, which may not be the text passed in.
    text = *failure;
    head_cb = std::move(head_callback);
    chunk_cb = std::move(chunk_callback);
  }
  if (head_cb) head_cb(std::unexpected(text));
  if (chunk_cb) chunk_cb(std::unexpected(text));
}

std::shared_ptr<HttpTransfer> HttpTransfer::start(HttpRequest request) {
  auto state = std::make_shared<State>();
  auto transfer = std::make_shared<HttpTransfer>(state);
  // A refused request still gives a transfer object, already finished, so the caller learns of the
  // failure through `on_head` or `read` like any other.
  auto refuse = [&](std::string text) {
    std::lock_guard lock(state->mutex);
    state->failure = std::move(text);
    state->finished = true;
    return transfer;
  };
  if (const auto& library = curl_library(); !library) return refuse(library.error());
  const auto& roots = trusted_roots();
  if (roots.error) return refuse(*roots.error);
  bool has_type = false, has_encoding = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_header_value(value))
      return refuse(fmt::format("invalid header `{}`", name));
    std::string key = lower(name);
    has_type |= key == "content-type";
    has_encoding |= key == "accept-encoding";
    // "Name;" is how curl sends a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    state->header_list = curl_api().slist_append(state->header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip, and no form type made up by curl.
  state->header_list = curl_api().slist_append(state->header_list, "Expect:");
  if (!has_type) state->header_list = curl_api().slist_append(state->header_list, "Content-Type:");
  if (request.method.empty() || !is_token(request.method))
    return refuse(fmt::format("invalid method `{}`", request.method));

  // Moved into the state first because curl does not copy the body and reads it from there while
  // sending.
  state->request = std::move(request);
  const HttpRequest& r = state->request;
  CURL* easy = state->easy = curl_api().easy_init();
  curl_api().easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // The page is a secure context: no redirect down to plain http.
  curl_api().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_api().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_api().easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_api().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_api().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (roots.bundle) {
    // NOCOPY spares a copy of the bundle for each transfer and is possible because `trusted_roots`
    // never frees it.
    curl_blob blob{const_cast<char*>(roots.bundle->data()), roots.bundle->size(), CURL_BLOB_NOCOPY};
    curl_api().easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Left unset when the request names its own encodings; curl then hands on the body as the server
  // encoded it.
  if (!has_encoding) curl_api().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_api().easy_setopt(easy, CURLOPT_HTTPHEADER, state->header_list);
  curl_api().easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error_buffer);
  curl_api().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::on_header);
  curl_api().easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl_api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::on_write);
  curl_api().easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  // A body given with GET or HEAD is not sent.
  if (r.method == "GET") {
    curl_api().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_api().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (r.method == "POST")
      curl_api().easy_setopt(easy, CURLOPT_POST, 1L);
    else
      curl_api().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    // A POST without a body needs an explicit size of 0, or curl would try to read one from its
    // read callback.
    if (r.body || r.method == "POST") {
      const std::string& body = r.body ? *r.body : r.url;  // any pointer for size 0
      // With the size given, curl does not look for a terminating NUL, so the body may hold zero
      // bytes.
      curl_api().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body ? body.size() : 0));
      curl_api().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }
  Loop::get().post([state] { Loop::get().add(state); });
  return transfer;
}

// The loop holds the state but not this object, so dropping the last reference to the transfer
// ends it even while it runs.
HttpTransfer::~HttpTransfer() { cancel(); }

// A known answer is given at once on the calling thread; otherwise the callback waits for the
// loop. Only one can wait, and a second call replaces it.
void HttpTransfer::on_head(HeadCallback callback) {
  std::expected<HttpHead, std::string> answer = std::unexpected(std::string());
  {
    std::lock_guard lock(state_->mutex);
    if (state_->failure)
      answer = std::unexpected(*state_->failure);
    else if (state_->head)
      answer = *state_->head;
    else {
      state_->head_callback = std::move(callback);
      return;
    }
  }
  callback(std::move(answer));
}

void HttpTransfer::read(ChunkCallback callback) {
  std::expected<HttpChunk, std::string> answer = std::unexpected(std::string());
  bool resume = false;
  {
    std::lock_guard lock(state_->mutex);
    // Buffered bytes go out before a failure is reported, so a transfer that broke off after 300
    // bytes gives those first and the error on the next read.
    if (!state_->buffer.empty()) {
      HttpChunk chunk;
      chunk.data.swap(state_->buffer);
      // If the transfer ended well, the last bytes and the end come together; a further read gives
      // an empty chunk, also marked done.
      chunk.done = state_->finished && !state_->failure;
      answer = std::move(chunk);
    } else if (state_->failure) {
      answer = std::unexpected(*state_->failure);
    } else if (state_->finished) {
      answer = HttpChunk{"", true};
    } else {
      state_->chunk_callback = std::move(callback);
    }
    resume = state_->paused;
    state_->paused = false;
  }
  if (resume) {
    auto state = state_;
    // An easy handle must not be used by two threads at once, so the resume goes to the loop. The
    // captured state keeps the handle alive until then.
    Loop::get().post([state] {
      if (state->easy) curl_api().easy_pause(state->easy, CURLPAUSE_CONT);
    });
  }
  if (callback) callback(std::move(answer));
}

// Read on each pass of the loop, so a new value also applies to connections already idle.
void keep_idle_connections_for(std::chrono::milliseconds time) { idle_connections_kept = time; }

void HttpTransfer::cancel() {
  // Failing first answers the callbacks right away; the loop takes the transfer out of curl
  // afterwards.
  state_->fail(kCancelled);
  // Without the library no transfer reached the loop.
  if (!curl_library()) return;
  auto state = state_;
  Loop::get().post([state] { Loop::get().remove(state.get()); });
}

}  // namespace quenfold::shell
