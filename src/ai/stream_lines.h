#pragma once
// Reading the chat reply stream: bytes arrive in pieces, complete lines are
// taken off a byte buffer (so a character split across pieces is decoded
// whole) and each "data:" line yields a piece of text or the end mark.

#include <functional>
#include <string>
#include <string_view>

namespace ai {

enum class LineKind { Skip, Content, Done };

struct StreamLine {
  LineKind kind = LineKind::Skip;
  std::string content;  // Content only; never empty
};

// One line without its line feed, as raw bytes.
StreamLine parse_stream_line(std::string_view raw_line);

enum class FeedResult {
  More,         // wait for the next piece
  Done,         // the end mark was reached; the lines after it are dropped
  LineTooLong,  // the unfinished line outgrew the limit
};

class StreamLineReader {
 public:
  // No reply line comes near this; a longer one is a broken or hostile
  // stream, and the buffer never holds more than this plus one piece.
  static constexpr size_t kLineLimit = 16 * 1024 * 1024;

  explicit StreamLineReader(size_t line_limit = kLineLimit) : line_limit_(line_limit) {}

  // Handles every line completed by `piece`, calling `on_content` for each
  // piece of text in order.
  FeedResult feed(std::string_view piece, const std::function<void(std::string&&)>& on_content);

  // Bytes of the unfinished last line.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  size_t line_limit_;
  std::string buffer_;
  size_t start_ = 0;  // first byte not yet taken off
};

}  // namespace ai
