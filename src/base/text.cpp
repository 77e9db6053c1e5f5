/*
 * Trims and splits UTF-8 text at Unicode white space, reading one character at a time with
 * utf8_at. Bytes that do not decode always count as text, so they stay in trimmed results and
 * belong to words.
 */
#include "base/text.h"

#include "base/utf8.h"

namespace base {

namespace {

// An invalid sequence is never white space, whatever its code field holds.
bool is_space_char(const Utf8Char& c) {
  return c.valid && is_white_space(c.code);
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const Utf8Char c = utf8_at(s, begin);
    if (!is_space_char(c)) break;
    begin += c.length;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = utf8_at(s, start);
    // The length check stops the trim when a stray continuation byte follows a character: for "
    // \x85", the step back lands on the space, 0 + 1 != 2, so both bytes stay.
    if (!is_space_char(c) || start + c.length != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::string_view> nth_word(std::string_view s, size_t index) {
  size_t i = 0;
  size_t word = 0;
  while (i < s.size()) {
    // Skip white space.
    while (i < s.size()) {
      const Utf8Char c = utf8_at(s, i);
      if (!is_space_char(c)) break;
      i += c.length;
    }
    // Trailing white space ends the scan without counting an extra, empty word.
    if (i >= s.size()) break;
    const size_t start = i;
    while (i < s.size()) {
      const Utf8Char c = utf8_at(s, i);
      if (is_space_char(c)) break;
      i += c.length;
    }
    // The scan stops at the wanted word. Empty text, text of only white space, or an index past
    // the last word gives nullopt.
    if (word == index) return s.substr(start, i - start);
    ++word;
  }
  return std::nullopt;
}

}  // namespace base
