#include "auth/account.h"

#include <fmt/format.h>

#include "auth/backend_url.h"
#include "auth/credentials.h"
#include "auth/http_client.h"
#include "auth/status_text.h"

namespace auth {

namespace {

// Values nested this deep are refused as undecodable: writing one out again
// for the page recurses once per level and would exhaust the stack.
constexpr size_t kMaxNesting = 128;

bool nested_too_deep(std::string_view json) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string compact_json(const desktop::Json& value) {
  return value.dump(-1, ' ', false, desktop::Json::error_handler_t::replace);
}

desktop::Result<desktop::Json> account_me(platform::CredentialStore& store) {
  auto token = load_session(store);
  if (!token) return desktop::fail("not_signed_in");

  HttpRequest request;
  request.method = "GET";
  request.url = backend_base_url() + "/me";
  request.headers = {{"Authorization", fmt::format("Bearer {}", *token)}};

  std::string body;
  bool success = false;
  HttpHandlers handlers;
  handlers.on_head = [&](long status) {
    success = status >= 200 && status <= 299;
    return success;  // the body of any other answer is not read
  };
  handlers.on_piece = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto outcome = http_exchange(request, handlers);
  if (!outcome) return desktop::fail(http_error_text(outcome.error()));

  if (outcome->status == 401) {
    // A sign-in may have stored a new token meanwhile: only the one that was
    // refused goes.
    if (load_session(store) == token) (void)clear_session(store);
    return desktop::fail("not_signed_in");
  }
  if (!success)
    return desktop::fail(fmt::format("account lookup failed: {}", status_text(outcome->status)));

  auto undecodable = [&] {
    return desktop::fail(http_error_text(HttpError{HttpFailure::Decode, request.url, {}}));
  };
  if (nested_too_deep(body)) return undecodable();
  auto value = desktop::Json::parse(body, nullptr, false);
  if (value.is_discarded()) return undecodable();
  return value;
}

}  // namespace auth
