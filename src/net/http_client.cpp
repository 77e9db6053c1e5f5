/*
 * Runs HTTP exchanges through libcurl for one HttpClient, whose share handle pools connections,
 * DNS results and TLS sessions across threads, guarded by one mutex per lock kind. exchange
 * creates an easy handle and applies the client-wide options, then sets the per-request ones and
 * points the header, body and progress callbacks at a Transfer on its stack. The header callback
 * decides when the final response head has arrived and reports it once through finish_head; the
 * body callback forwards pieces; the progress callback polls keep_going and ends a transfer that
 * moved no bytes for the silence limit. After perform, the Transfer's flags pick the outcome or
 * the HttpFailure kind.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace net {

namespace {

// An unset variable and an empty one are treated alike, so an empty SSL_CERT_FILE does not replace
// the system roots.
std::optional<std::string> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Raised at most once, in shared_http_client, and only when the built client is valid.
std::atomic<int> g_builds{0};

// TCP keepalive: a probe after 15 s without traffic, then every 5 s. A peer
// that went away with a sleep or a network switch is found within about a
// minute (nine probes by default), at the first probe when it answers with a
// reset; the probes also keep address translations along the way alive
// while a backend is silent for a while.
constexpr long kKeepIdleSeconds = 15;
constexpr long kKeepIntervalSeconds = 5;

// Deleters that let unique_ptr free the easy handle and the header list on every return path of
// exchange.
struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using Clock = std::chrono::steady_clock;

// State of one transfer, reached from the library's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpHandlers* handlers = nullptr;
  // Set by finish_head; every caller checks it first, so on_head runs at most once per transfer.
  bool head_done = false;
  // Whether the current head carried a Location header; reset at each status line, so only the
  // latest head counts.
  bool location_seen = false;
  // A handler asked to stop. The abort error the library then returns is answered as an outcome,
  // not as a failure.
  bool stopped = false;
  long status = 0;
  // Silence: the last instant anything moved either way, and the limit.
  std::optional<std::chrono::seconds> silence_limit;
  Clock::time_point last_traffic = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  // The progress callback ended the transfer for silence; exchange reports this as Silent.
  bool silent = false;

  // Reads the status of the head just completed and hands it to on_head. A refusal marks the
  // transfer stopped and returns false, which the callbacks turn into a zero return that aborts
  // the transfer.
  bool finish_head() {
    head_done = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (handlers->on_head && !handlers->on_head(status)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// Only the text is lowered, so the prefix must already be in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Called once per header line, status lines included. Any header traffic also resets the silence
// clock.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  t.last_traffic = Clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.location_seen = false;
  } else if (starts_with_nocase(line, "location:")) {
    t.location_seen = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    bool interim = code >= 100 && code < 200;
    bool redirect = t.location_seen &&
                    (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
    // Returning fewer bytes than were given makes the library abort the transfer.
    if (!interim && !redirect && !t.head_done && !t.finish_head()) return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  // Makes the head final before the first piece if the header callback has not, so on_head always
  // comes before on_piece.
  if (!t.head_done && !t.finish_head()) return 0;
  if (t.handlers->on_piece && !t.handlers->on_piece(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

// Called by the library at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  // keep_going is asked before silence is measured, so a stop request is reported as stopped
  // rather than silent.
  if (t.handlers->keep_going && !t.handlers->keep_going()) {
    t.stopped = true;
    return 1;
  }
  // Silence is counted from the last change in either byte count, or from the last header line.
  // Example: with the 90 s limit and counts unchanged since t = 0, the first call at t ≥ 90 s sets
  // silent and aborts.
  auto now = Clock::now();
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_traffic = now;
  } else if (t.silence_limit && now - t.last_traffic >= *t.silence_limit) {
    t.silent = true;
    return 1;
  }
  return 0;
}

}  // namespace

// call_once makes concurrent first calls safe and later calls cheap.
void init_http() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int http_client_builds() {
  return g_builds.load();
}

std::string http_error_text(const HttpError& error) {
  switch (error.kind) {
    case HttpFailure::Send:
      return fmt::format("error sending request for url ({})", error.url);
    case HttpFailure::Body:
      return "request or response body error";
    case HttpFailure::Decode:
      return "error decoding response body";
    case HttpFailure::Redirect:
      return fmt::format("error following redirect for url ({})", error.url);
    case HttpFailure::Client:
      return fmt::format("error building the HTTP client: {}", error.detail);
    case HttpFailure::Silent:
      return fmt::format(
          "The backend sent nothing for {} s, so the request was stopped. Check the network "
          "connection and try again.",
          error.silence.count());
  }
  return error.detail;
}

struct HttpClient::Locks {
  // CURL_LOCK_DATA_LAST bounds the lock kinds; the modulo keeps any value the library passes
  // inside the array.
  static constexpr size_t kCount = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kCount> mutexes;

  // The access kind is ignored: shared and exclusive requests take the same mutex.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Locks*>(self)->mutexes[static_cast<size_t>(data) % kCount].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Locks*>(self)->mutexes[static_cast<size_t>(data) % kCount].unlock();
  }
};

// If the share handle cannot be created, share_ stays null and every exchange fails with Client.
// locks_ is destroyed after the destructor body has cleaned up the share, so the lock callbacks
// never see freed mutexes.
HttpClient::HttpClient(HttpClientOptions options)
    : options_(options),
      locks_(std::make_unique<Locks>()),
      cainfo_(env_path("SSL_CERT_FILE")),
      capath_(env_path("SSL_CERT_DIR")) {
  init_http();
  CURLSH* share = curl_share_init();
  if (!share) return;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Locks::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Locks::unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, locks_.get());
  // Only connections, DNS results and TLS sessions are shared between transfers.
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  share_ = share;
}

HttpClient::~HttpClient() {
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

// Options common to every transfer. exchange later overrides the protocols and the connect limit
// per request.
void HttpClient::apply(void* handle) const {
  CURL* easy = static_cast<CURL*>(handle);
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, kKeepIdleSeconds);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, kKeepIntervalSeconds);
  // A proxy's answer to the tunnel request never reaches the header
  // callback, which would take it for the backend's response head.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // No time-outs: the longest connect wait the library allows stands for none.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  // Zero leaves the whole transfer without a time limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The library ignores these variables; named roots replace the system's.
  if (cainfo_ || capath_) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, cainfo_ ? cainfo_->c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, capath_ ? capath_->c_str() : nullptr);
  }
}

HttpClient& shared_http_client() {
  // Built once even when several tasks arrive together; later callers wait.
  static HttpClient client;
  // Runs once, after client is built, so g_builds counts one build at most.
  static const bool counted = [] {
    if (client.valid()) ++g_builds;
    return true;
  }();
  (void)counted;
  return client;
}

std::expected<HttpOutcome, HttpError> HttpClient::exchange(const HttpRequest& request,
                                                           const HttpHandlers& handlers) {
  if (!valid())
    return std::unexpected(
        HttpError{HttpFailure::Client, request.url, "the HTTP client could not be set up"});

  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy)
    return std::unexpected(HttpError{HttpFailure::Send, request.url, "no transfer handle"});
  apply(easy.get());

  std::unique_ptr<curl_slist, SlistFree> headers;
  // curl_slist_append returns a new head and leaves the old list intact on failure. Releasing and
  // then resetting moves ownership to the new head, which still contains the old nodes. A failed
  // append drops only that header.
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  add_header("Expect:");  // never wait for a 100-continue before the body

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.handlers = &handlers;
  // A request's own stall_timeout replaces the silence limit; the library's low-speed options then
  // end a stall.
  if (!request.stall_timeout) transfer.silence_limit = options_.silence_limit;
  char error_buffer[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // GET needs no option. Any other method is sent as a custom request, and no body is set here.
  if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  // Handles are reused, so each request sets these afresh.
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (request.stall_timeout) {
    // Example: 2500 ms gives a 2500 ms connect limit and aborts after 2 s below 1 byte/s; 500 ms
    // still gives 1 s.
    long ms = static_cast<long>(request.stall_timeout->count());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, ms / 1000));
  } else {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 0L);
  }

  CURLcode rc = curl_easy_perform(e);
  if (rc == CURLE_OK && !transfer.head_done) {
    // A response without any body piece; its head is final now.
    transfer.finish_head();
    return HttpOutcome{transfer.status, transfer.stopped};
  }
  // A handler's stop makes perform fail with an abort code, which is no error here: the status
  // read so far is answered with stopped set.
  if (rc == CURLE_OK || transfer.stopped) return HttpOutcome{transfer.status, transfer.stopped};
  // The error buffer holds the library's specific message when it wrote one; otherwise the generic
  // text of the code is used.
  std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  // Checked first, because the silence abort would otherwise be classed as Send or Body by
  // head_done.
  if (transfer.silent)
    return std::unexpected(
        HttpError{HttpFailure::Silent, request.url, detail, *transfer.silence_limit});
  // Only a failure after a Location header counts as a redirect failure, naming the URL last
  // tried. An unsupported scheme in the first URL falls through to Send.
  if (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    if (transfer.location_seen)
      return std::unexpected(
          HttpError{HttpFailure::Redirect, effective ? effective : request.url, detail});
  }
  // Without a final head, nothing usable arrived (Send); after one, the body failed (Body).
  if (!transfer.head_done)
    return std::unexpected(HttpError{HttpFailure::Send, request.url, detail});
  return std::unexpected(HttpError{HttpFailure::Body, request.url, detail});
}

std::expected<HttpOutcome, HttpError> http_exchange(const HttpRequest& request,
                                                    const HttpHandlers& handlers) {
  return shared_http_client().exchange(request, handlers);
}

}  // namespace net
