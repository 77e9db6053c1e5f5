/*
 * Pulls the session token out of the browser's callback. request_head_state tells the listener
 * when the request line has arrived, find_callback_token reads the form-decoded token value from
 * the line's target, and is_usable_token decides whether that value is kept.
 */
#include "auth/callback_token.h"

#include "base/text.h"
#include "base/utf8.h"
#include "desktop/percent_decode.h"

namespace auth {

std::string form_decode(std::string_view value) {
  return base::utf8_lossy(desktop::percent_decode(value, /*plus_is_space=*/true));
}

RequestHead request_head_state(std::string_view bytes, bool peer_done) {
  // A line feed past the first kMaxRequestHead bytes does not count, so 4096 bytes without one are
  // TooLong.
  if (bytes.substr(0, kMaxRequestHead).find('\n') != std::string_view::npos)
    return RequestHead::Complete;
  if (bytes.size() >= kMaxRequestHead) return RequestHead::TooLong;
  return peer_done ? RequestHead::Complete : RequestHead::Partial;
}

std::optional<std::string> find_callback_token(std::string_view request) {
  std::string text = base::utf8_lossy(request);
  std::string_view line(text);
  if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;

  auto target = base::nth_word(line, 1);
  if (!target) return std::nullopt;
  auto question = target->find('?');
  // The path must be exactly /cb, and a target with no '?' has no token.
  if (target->substr(0, question) != "/cb") return std::nullopt;
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target->substr(question + 1);
  query = query.substr(0, query.find('?'));

  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    // Keys are compared undecoded and the first token pair wins: a=1&token=x%20y gives "x y", and
    // a bare token gives an empty value.
    if (key == "token") {
      std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      return form_decode(value);
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

bool is_usable_token(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

}  // namespace auth
