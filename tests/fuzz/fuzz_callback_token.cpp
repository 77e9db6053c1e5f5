// The sign-in callback parser: any request bytes never crash, and a token
// found is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "auth/callback_token.h"
#include "auth/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  auto token = auth::find_callback_token(request);
  if (token && !auth::is_utf8(*token)) std::abort();
  if (token) (void)auth::is_usable_token(*token);
  auto decoded = auth::form_decode(request);
  if (!auth::is_utf8(decoded)) std::abort();
  (void)auth::trim_unicode(decoded);
  (void)auth::nth_word(decoded, 1);
  return 0;
}
