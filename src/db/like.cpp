#include "db/like.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace db {

// One character as the engine reads one.
size_t like_char_length(std::string_view s, size_t pos) {
  size_t end = pos + 1;
  if (static_cast<unsigned char>(s[pos]) >= 0xC0) {
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
  }
  return end - pos;
}

namespace {

constexpr size_t kNone = std::string_view::npos;

unsigned char fold(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

// The length of the pattern's character at `p` when the text's character at
// `t` is the same one, else 0.
size_t same_char(std::string_view pattern, size_t p, std::string_view text, size_t t) {
  const size_t length = like_char_length(pattern, p);
  if (like_char_length(text, t) != length) return 0;
  if (length == 1) return fold(pattern[p]) == fold(text[t]) ? 1 : 0;
  return std::memcmp(pattern.data() + p, text.data() + t, length) == 0 ? length : 0;
}

// Where the character after a "%" can next begin in the text. The place
// only moves forwards while that "%" is the one tried, so memchr looks at
// each byte once for each of the two cases of a letter.
class NextStart {
 public:
  NextStart(std::string_view text, char first) : text_(text) {
    const auto byte = static_cast<unsigned char>(first);
    // A continuation byte may lie inside a character of the text; only a
    // character's first byte is a safe place to jump to.
    usable_ = byte < 0x80 || byte >= 0xC0;
    lower_byte_ = static_cast<char>(fold(first));
    upper_byte_ = byte >= 'a' && byte <= 'z'   ? static_cast<char>(byte - ('a' - 'A'))
                  : byte >= 'A' && byte <= 'Z' ? first
                                               : lower_byte_;
  }

  size_t from(size_t pos) {
    if (!usable_) return pos;
    if (lower_ < pos || lower_ == kNone) lower_ = find(lower_byte_, pos);
    if (upper_ < pos || upper_ == kNone) upper_ = find(upper_byte_, pos);
    return std::min(lower_, upper_);
  }

 private:
  size_t find(char byte, size_t pos) const {
    if (pos >= text_.size()) return text_.size();
    const void* hit = std::memchr(text_.data() + pos, byte, text_.size() - pos);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_.data()) : text_.size();
  }

  std::string_view text_;
  bool usable_ = false;
  char lower_byte_ = 0;
  char upper_byte_ = 0;
  size_t lower_ = kNone;
  size_t upper_ = kNone;
};

bool is_wildcard(char c) {
  return c == '%' || c == '_';
}

void like_function(sqlite3_context* context, int, sqlite3_value** argv) {
  // Checked first, on the pattern's whole length, as the engine does.
  const int pattern_bytes = sqlite3_value_bytes(argv[0]);
  if (pattern_bytes >
      sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (!pattern || !text) {
    // A NULL operand gives NULL; a text the engine could not make is memory.
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL && sqlite3_value_type(argv[1]) != SQLITE_NULL)
      sqlite3_result_error_nomem(context);
    return;
  }
  const std::string_view pattern_view(pattern, static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  const std::string_view text_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  sqlite3_result_int(context, like_matches(pattern_view, text_view) ? 1 : 0);
}

}  // namespace

bool like_matches(std::string_view pattern, std::string_view text) {
  // Backtracking goes only to the latest "%": a match found with it holds
  // for every earlier one as well, so the work stays linear in the text for
  // each character of the pattern.
  size_t p = 0;
  size_t t = 0;
  size_t star_p = kNone;
  size_t star_t = 0;
  std::optional<NextStart> next;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '%') {
        while (p < pattern.size() && pattern[p] == '%') ++p;
        // A "%" that ends the pattern takes whatever is left.
        if (p == pattern.size()) return true;
        star_p = p;
        next.reset();
        if (star_p < pattern.size() && !is_wildcard(pattern[star_p]))
          next.emplace(text, pattern[star_p]);
        star_t = t = next ? next->from(t) : t;
        continue;
      }
      if (c == '_') {
        ++p;
        t += like_char_length(text, t);
        continue;
      }
      if (const size_t n = same_char(pattern, p, text, t)) {
        p += n;
        t += n;
        continue;
      }
    }
    if (star_p == kNone) return false;
    // The run the latest "%" stands for grows by one character.
    star_t += like_char_length(text, star_t);
    if (next && star_t < text.size()) star_t = next->from(star_t);
    t = star_t;
    p = star_p;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

base::Status install_like(Connection& connection) {
  const int rc = sqlite3_create_function_v2(connection.get(), "like", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            nullptr, like_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::fail(connection.error_text());
  return {};
}

}  // namespace db
