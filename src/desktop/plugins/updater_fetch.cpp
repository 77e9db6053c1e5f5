/*
 * Runs one GET through net::http_exchange, counting body bytes against max_bytes and handing each
 * piece to the sink. The first reason to stop is saved in stop_reason and reported only after the
 * exchange returns, behind transport and status errors.
 */
#include "desktop/plugins/updater_fetch.h"

#include <fmt/format.h>

#include <optional>

#include "net/http_client.h"
#include "net/status_text.h"

namespace desktop::plugins::updater {

base::Status fetch(const std::string& url, std::size_t max_bytes, const BodySink& sink,
                   bool allow_http, std::chrono::milliseconds stall) {
  net::HttpRequest request;
  request.url = url;
  request.https_only = !allow_http;
  request.stall_timeout = stall;
  std::optional<std::string> stop_reason;
  std::size_t received = 0;
  net::HttpHandlers handlers;
  // Only a 200 head is accepted. The status is still checked after the exchange so the error can
  // name it.
  handlers.on_head = [](long status) { return status == 200; };
  handlers.on_piece = [&](std::string_view piece) {
    received += piece.size();
    // The count includes the piece that crosses the cap, so no byte beyond max_bytes ever reaches
    // the sink.
    if (received > max_bytes) {
      stop_reason = fmt::format("{} sent more than {} bytes", url, max_bytes);
      return false;
    }
    if (auto written = sink(piece); !written) {
      stop_reason = written.error();
      return false;
    }
    return true;
  };
  auto outcome = net::http_exchange(request, handlers);
  if (!outcome) return base::fail(net::http_error_text(outcome.error()));
  if (outcome->status != 200)
    return base::fail(fmt::format("{} answered {}", url, net::status_text(outcome->status)));
  if (stop_reason) return base::fail(*stop_reason);
  // A transfer the handlers did not stop but which still ended early is a failure too.
  if (outcome->stopped) return base::fail(fmt::format("the transfer from {} stopped early", url));
  return {};
}

}  // namespace desktop::plugins::updater
