/*
 * Turns the speech service's JSON messages into two app events: "transcript-partial" carries a
 * caption of the text made final so far plus the current interim words, and "transcript-chunk"
 * carries the accumulated final text. A chunk goes out when a result is marked speech_final or an
 * UtteranceEnd arrives. The accumulator holds the final text between messages. trim_unicode strips
 * Unicode whitespace from both ends, using a small UTF-8 decoder that turns bad bytes into one
 * non-space unit each.
 */
#include "deepgram/transcript.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/json_parse.h"

namespace deepgram {
namespace {

// The code points of the Unicode White_Space property: the controls 0x09 to 0x0D, space, next
// line, no-break space, ogham space mark, the line and paragraph separators, and the run 0x2000 to
// 0x200A, which the default branch covers.
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at `i`; its length in `len`. Bytes that are
// not well-formed count as one non-space unit.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte fixes the length, and a stray continuation byte or a lead above 0xF7 gets 0. For
  // example, "é" is C3 A9: n is 2, the lead keeps 0xC3 & 0x1F = 0x03, and the continuation gives
  // (0x03 << 6) | 0x29 = 0xE9.
  size_t n = c < 0x80             ? 1
             : (c & 0xE0) == 0xC0 ? 2
             : (c & 0xF0) == 0xE0 ? 3
             : (c & 0xF8) == 0xF0 ? 4
                                  : 0;
  // A sequence cut off by the end of the string is replaced the same way, so the caller moves on
  // by one byte and scans again.
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = n;
  return cp;
}

void emit_text(desktop::App& app, std::string_view event, const std::string& text) {
  (void)app.emit(event, desktop::Json(text));  // a failed emission is ignored
}

// Text that trims to nothing is left in the accumulator and nothing is sent; otherwise the trimmed
// text goes out as one chunk and the accumulator is cleared.
void flush(desktop::App& app, TranscriptAccumulator& accumulator) {
  auto chunk = trim_unicode(accumulator.text);
  if (chunk.empty()) return;
  emit_text(app, "transcript-chunk", chunk);
  accumulator.text.clear();
}

// Reads channel.alternatives[0].transcript; any step that is missing or of another type gives an
// empty string.
std::string first_transcript(const desktop::Json& message) {
  auto channel = message.find("channel");
  if (channel == message.end() || !channel->is_object()) return {};
  auto alternatives = channel->find("alternatives");
  if (alternatives == channel->end() || !alternatives->is_array() || alternatives->empty())
    return {};
  const auto& first = (*alternatives)[0];
  if (!first.is_object()) return {};
  auto transcript = first.find("transcript");
  if (transcript == first.end() || !transcript->is_string()) return {};
  return transcript->get<std::string>();
}

bool flag(const desktop::Json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// begin ends at the first non-space unit and end just past the last one. For "  hi" followed by
// U+00A0, begin is 2 and end is 4, giving "hi". Empty or all-space text leaves begin at the size
// and end at 0, giving an empty result.
std::string trim_unicode(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const bool space = is_unicode_space(decode_at(text, i, len));
    if (!space) {
      begin = std::min(begin, i);
      end = i + len;
    }
    i += len;
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

void handle_deepgram_message(desktop::App& app, std::string_view text,
                             TranscriptAccumulator& accumulator) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return;
  const desktop::Json& message = *parsed;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "UtteranceEnd") {
    flush(app, accumulator);
    return;
  }
  if (*type != "Results") return;

  // Final results are joined to the stored text with one space, while interim ones are only shown
  // after it. With "hello" held, interim "wor" shows "hello wor", and final "world" stores and
  // shows "hello world".
  const std::string t = trim_unicode(first_transcript(message));
  std::string display;
  if (flag(message, "is_final")) {
    if (!t.empty()) {
      if (!accumulator.text.empty()) accumulator.text += ' ';
      accumulator.text += t;
    }
    display = accumulator.text;
  } else {
    display = accumulator.text.empty() ? t : accumulator.text + " " + t;
  }
  if (auto caption = trim_unicode(display); !caption.empty())
    emit_text(app, "transcript-partial", caption);
  // The flush comes after the caption, so the last words appear both as a partial and in the
  // chunk.
  if (flag(message, "speech_final")) flush(app, accumulator);
}

}  // namespace deepgram
