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

class StreamLineReader {
 public:
  // Handles every line completed by `piece`, calling `on_content` for each
  // piece of text in order. Returns true when the end mark was reached; the
  // lines after it are dropped.
  bool feed(std::string_view piece, const std::function<void(std::string&&)>& on_content);

  // Bytes of the unfinished last line.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;  // first byte not yet taken off
};

}  // namespace ai
