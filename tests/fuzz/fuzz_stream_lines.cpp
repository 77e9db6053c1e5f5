// The reply stream reader: any bytes, cut into pieces anywhere, never crash,
// and every piece of text handed on is non-empty valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai/stream_lines.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece length, the rest is the body.
  size_t step = 1 + data[0] % 64;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  ai::StreamLineReader reader;
  auto check = [](std::string&& text) {
    if (text.empty() || !base::is_utf8(text)) std::abort();
  };
  for (size_t at = 0; at < body.size(); at += step) {
    if (reader.feed(body.substr(at, step), check) != ai::FeedResult::More) break;
  }
  auto line = ai::parse_stream_line(body);
  if (line.kind == ai::LineKind::Content) check(std::move(line.content));
  return 0;
}
