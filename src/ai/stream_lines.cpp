/*
 * Splits the streamed reply into lines and decodes each one. feed appends a piece to buffer_,
 * hands each complete line to parse_stream_line, and passes any text on to the callback. start_
 * marks the first byte not yet taken off, and taken lines are erased once per call rather than
 * once per line.
 */
#include "ai/stream_lines.h"

#include "base/json_parse.h"
#include "base/text.h"
#include "base/utf8.h"

namespace ai {

StreamLine parse_stream_line(std::string_view raw_line) {
  // Lines are nearly always valid UTF-8; only a broken one is copied to be mended.
  std::string decoded;
  std::string_view valid = raw_line;
  if (!base::is_utf8(raw_line)) {
    decoded = base::utf8_lossy(raw_line);
    valid = decoded;
  }
  std::string_view line = base::trim_white_space(valid);
  // Trimming comes first, so leading white space before "data:" is allowed.
  if (!line.starts_with("data:")) return {};
  std::string_view payload = base::trim_white_space(line.substr(5));
  if (payload.empty()) return {};
  if (payload == "[DONE]") return {LineKind::Done, {}};

  auto parsed = base::parse_json(payload);
  // Malformed JSON, or any step of choices[0].delta.content that is missing or of the wrong type,
  // gives Skip. A bad line is dropped and never ends the stream.
  if (!parsed || !parsed->is_object()) return {};
  const auto& value = *parsed;
  auto choices = value.find("choices");
  if (choices == value.end() || !choices->is_array() || choices->empty()) return {};
  const auto& first = (*choices)[0];
  if (!first.is_object()) return {};
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return {};
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return {};
  auto text = content->get<std::string>();
  if (text.empty()) return {};
  return {LineKind::Content, std::move(text)};
}

FeedResult StreamLineReader::feed(std::string_view piece,
                                  const std::function<void(std::string&&)>& on_content) {
  // Only the unfinished line can hold a line feed from earlier: search the new bytes.
  size_t search_from = buffer_.size();
  buffer_.append(piece);
  for (;;) {
    size_t lf = buffer_.find('\n', search_from);
    if (lf == std::string::npos) break;
    StreamLine line = parse_stream_line(std::string_view(buffer_).substr(start_, lf - start_));
    start_ = lf + 1;
    search_from = start_;
    // Lines after the end mark in the same piece are never parsed. The reset leaves the reader
    // empty.
    if (line.kind == LineKind::Done) {
      buffer_.clear();
      start_ = 0;
      return FeedResult::Done;
    }
    if (line.kind == LineKind::Content) on_content(std::move(line.content));
  }
  // Keep at most the unfinished line.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  // This is checked after the erase, so only the unfinished line counts against the limit.
  if (buffer_.size() > line_limit_) {
    buffer_ = std::string();
    return FeedResult::LineTooLong;
  }
  return FeedResult::More;
}

}  // namespace ai
