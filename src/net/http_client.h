#pragma once
// The one HTTP client of the process, shared by every backend call. It is
// built once, on first use, and lives until the process ends: TCP no-delay,
// no time-outs, no default headers beyond "Accept: */*", HTTP/1.1, redirects
// followed (at most 10, http and https only), and the system's trust roots,
// or those named by SSL_CERT_FILE / SSL_CERT_DIR when one of them is set.
//
// A connection that goes quiet does not hold a call for ever: TCP keepalive
// finds a peer that is gone (a sleep, a network switch), and a call that
// receives nothing for `silence_limit` ends with its own error text.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Initialises the HTTP library. Call once from main before any thread starts;
// the client calls it again itself (harmless) for programs that did not.
void init_http();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // POST only
  // Backend calls have no time-outs, only the client's silence limit. Callers
  // that give up sooner (the updater) end a connection attempt or a transfer
  // that stalls this long, in place of that limit.
  std::optional<std::chrono::milliseconds> stall_timeout;
  // Refuse plain http, redirects included.
  bool https_only = false;
};

enum class HttpFailure {
  Send,      // not sent, or no response head arrived
  Body,      // a failure while the body was read
  Decode,    // the body is not what was expected
  Redirect,  // too many redirects, or one that may not be followed
  Client,    // the client itself could not be set up
  Silent,    // nothing arrived for the client's silence limit
};

struct HttpError {
  HttpFailure kind;
  std::string url;
  std::string detail;               // the library's own words; never shown, kept for tests
  std::chrono::seconds silence{0};  // Silent only: the limit that was reached
};

// "error sending request for url (…)", "request or response body error",
// "error decoding response body", "error following redirect for url (…)",
// and for a silent connection a text that says what happened and what to do.
std::string http_error_text(const HttpError& error);

struct HttpHandlers {
  // Called once with the final response status. Returning false stops the
  // transfer; the exchange then still answers that status.
  std::function<bool(long status)> on_head;
  // Called for every piece of the body as it arrives. False stops the transfer.
  std::function<bool(std::string_view piece)> on_piece;
  // Asked at least once a second (every few hundred milliseconds in practice)
  // for as long as the transfer runs, also while nothing arrives. False stops
  // it there; the exchange answers `stopped`.
  std::function<bool()> keep_going;
};

struct HttpOutcome {
  long status = 0;
  bool stopped = false;  // a handler asked to stop before the body ended
};

struct HttpClientOptions {
  // Backend calls (those without their own `stall_timeout`) end when nothing
  // at all arrives for this long. Above the 60 s after which a stock reverse
  // proxy drops a silent response, so a backend that works behind one never
  // meets it, and room for a model that thinks a while before its first word.
  std::chrono::seconds silence_limit = std::chrono::seconds(90);
};

// Connection cache, DNS cache and TLS sessions shared by every transfer of
// one client. Safe from any thread.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // False when the library could not set the client up; every exchange then
  // fails with the `Client` error.
  bool valid() const { return share_ != nullptr; }

  std::expected<HttpOutcome, HttpError> exchange(const HttpRequest& request,
                                                 const HttpHandlers& handlers);

 private:
  struct Locks;
  void apply(void* easy) const;

  HttpClientOptions options_;
  void* share_ = nullptr;  // the library's share handle
  std::unique_ptr<Locks> locks_;
  std::optional<std::string> cainfo_;
  std::optional<std::string> capath_;
};

// The process's one client, built on first use.
HttpClient& shared_http_client();

// Runs one exchange on the shared client. Safe from any thread.
std::expected<HttpOutcome, HttpError> http_exchange(const HttpRequest& request,
                                                    const HttpHandlers& handlers);

// How many times the shared client has been built (1 after first use).
int http_client_builds();

}  // namespace net
