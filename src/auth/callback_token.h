#pragma once
// Taking the session token out of the browser's request to the sign-in
// callback ("GET /cb?token=… HTTP/1.1").

#include <optional>
#include <string>
#include <string_view>

namespace auth {

// The decoded value of the first `token` pair of a request for "/cb", possibly
// empty; nothing when the request has no such pair. `request` is the raw bytes.
std::optional<std::string> find_callback_token(std::string_view request);

// Form decoding: "+" is a space, "%XX" a byte; any other "%" stays literal.
// The bytes are then read as UTF-8, invalid sequences replaced.
std::string form_decode(std::string_view value);

// A token is only taken when it can travel in an HTTP header unchanged: not
// empty, and no control bytes (0x00-0x1F except tab, 0x7F).
bool is_usable_token(std::string_view token);

}  // namespace auth
