// The sign-in callback parser: any request bytes never crash, a token found
// is valid UTF-8, only a head that filled the read is too long, and escaped
// text holds nothing that could open a tag or end an attribute.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/callback_page.h"
#include "auth/callback_token.h"
#include "base/text.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  auto token = auth::find_callback_token(request);
  if (token && !base::is_utf8(*token)) std::abort();
  if (token) (void)auth::is_usable_token(*token);
  auto head = auth::request_head_state(request, size % 2 == 1);
  if (head == auth::RequestHead::TooLong && size < auth::kMaxRequestHead) std::abort();
  if (head == auth::RequestHead::Partial && size % 2 == 1) std::abort();
  auto decoded = auth::form_decode(request);
  if (!base::is_utf8(decoded)) std::abort();
  if (auth::html_escape(decoded).find_first_of("<>\"'") != std::string::npos) std::abort();
  (void)base::trim_white_space(decoded);
  (void)base::nth_word(decoded, 1);
  return 0;
}
