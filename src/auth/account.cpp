#include "auth/account.h"

#include <fmt/format.h>

#include "auth/backend_url.h"
#include "auth/credentials.h"
#include "base/json_decode.h"
#include "base/json_parse.h"
#include "net/http_client.h"
#include "net/status_text.h"

namespace auth {

std::string compact_json(const desktop::Json& value) {
  return value.dump(-1, ' ', false, desktop::Json::error_handler_t::replace);
}

base::Result<desktop::Json> account_me(platform::CredentialStore& store) {
  auto token = load_session(store);
  if (!token) return base::fail("not_signed_in");

  net::HttpRequest request;
  request.method = "GET";
  request.url = backend_base_url() + "/me";
  request.headers = {{"Authorization", fmt::format("Bearer {}", *token)}};

  std::string body;
  bool success = false;
  net::HttpHandlers handlers;
  handlers.on_head = [&](long status) {
    success = status >= 200 && status <= 299;
    return success;  // the body of any other answer is not read
  };
  handlers.on_piece = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto outcome = net::http_exchange(request, handlers);
  if (!outcome) return base::fail(net::http_error_text(outcome.error()));

  if (outcome->status == 401) {
    // A sign-in may have stored a new token meanwhile: only the one that was
    // refused goes.
    if (load_session(store) == token) (void)clear_session(store);
    return base::fail("not_signed_in");
  }
  if (!success)
    return base::fail(fmt::format("account lookup failed: {}", net::status_text(outcome->status)));

  // The page merges the reply's members into its account record, so nothing
  // but an object describes an account.
  const std::string undecodable =
      net::http_error_text(net::HttpError{net::HttpFailure::Decode, request.url, {}});
  auto value = base::parse_json(body);
  if (!value) return base::fail(undecodable);
  if (!value->is_object())
    return base::fail(
        fmt::format("{}: {}", undecodable, base::json::invalid_type(*value, "a map")));
  return std::move(*value);
}

}  // namespace auth
