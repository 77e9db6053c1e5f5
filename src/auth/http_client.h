#pragma once
// The one HTTP client of the process, shared by every backend call. It is
// built once, on first use, and lives until the process ends: TCP no-delay,
// no time-outs, no default headers beyond "Accept: */*", HTTP/1.1, redirects
// followed (at most 10, http and https only), and the system's trust roots,
// or those named by SSL_CERT_FILE / SSL_CERT_DIR when one of them is set.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace auth {

// Initialises the HTTP library. Call once from main before any thread starts;
// the client calls it again itself (harmless) for programs that did not.
void init_http();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // POST only
  // Backend calls have no time-outs. Callers that must not wait for ever (the
  // updater) give up on a connection or a transfer that stalls this long.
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
};

struct HttpError {
  HttpFailure kind;
  std::string url;
  std::string detail;  // the library's own words; never shown, kept for tests
};

// "error sending request for url (…)", "request or response body error",
// "error decoding response body", "error following redirect for url (…)".
std::string http_error_text(const HttpError& error);

struct HttpHandlers {
  // Called once with the final response status. Returning false stops the
  // transfer; the exchange then still answers that status.
  std::function<bool(long status)> on_head;
  // Called for every piece of the body as it arrives. False stops the transfer.
  std::function<bool(std::string_view piece)> on_piece;
};

struct HttpOutcome {
  long status = 0;
  bool stopped = false;  // a handler asked to stop before the body ended
};

// Runs one exchange on the shared client. Safe from any thread.
std::expected<HttpOutcome, HttpError> http_exchange(const HttpRequest& request,
                                                    const HttpHandlers& handlers);

// How many times the shared client has been built (1 after first use).
int http_client_builds();

}  // namespace auth
