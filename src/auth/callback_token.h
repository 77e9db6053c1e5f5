#pragma once
// Taking the session token out of the browser's request to the sign-in
// callback ("GET /cb?token=… HTTP/1.1").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

// At most this many bytes of a connection are read for its request line.
inline constexpr size_t kMaxRequestHead = 4096;

enum class RequestHead {
  Partial,   // no line feed yet, and more may come
  Complete,  // the request line is all there
  TooLong,   // kMaxRequestHead bytes without a line feed: malformed
};

// Whether the bytes read so far from one connection hold its whole request
// line: up to a line feed within the first kMaxRequestHead bytes, or up to the
// end of the stream when the peer has finished sending (`peer_done`).
RequestHead request_head_state(std::string_view bytes, bool peer_done);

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
