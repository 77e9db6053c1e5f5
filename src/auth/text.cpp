/*
 * UTF-8 helpers built on one checker. sequence_at gives the length of a valid sequence at a byte,
 * or how many bytes of a broken one to skip. utf8_lossy, is_utf8, trim_unicode and nth_word all
 * step through text by those lengths and call decode_at only where white space must be told apart.
 * html_escape works byte by byte on its own.
 */
#include "auth/text.h"

namespace auth {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or the negative length of the
// longest valid start of a broken one (at least 1 byte).
int sequence_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int need = 0;
  // C0, C1 and F5 to FF never start a sequence, and E0, ED, F0 and F4 narrow the second byte to
  // refuse overlong forms, surrogates and code points past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text or by a bad continuation is skipped only up to
    // that byte: E2 82 41 yields -2, so the 41 is read again as its own character.
    if (i + k >= s.size()) return -k;
    unsigned char cc = b(i + k);
    bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
    if (!ok) return -k;
  }
  return need + 1;
}

char32_t decode_at(std::string_view s, size_t i, int len) {
  auto c = static_cast<unsigned char>(s[i]);
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Fast path for runs of ASCII.
    size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    out.append(s.substr(i, j - i));
    i = j;
    if (i >= s.size()) break;
    int len = sequence_at(s, i);
    if (len > 0) {
      out.append(s.substr(i, static_cast<size_t>(len)));
      i += static_cast<size_t>(len);
    } else {
      out.append(kReplacement);
      // A negative length is the count of bytes replaced by one U+FFFD.
      i += static_cast<size_t>(-len);
    }
  }
  return out;
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    int len = sequence_at(s, i);
    if (len < 0) return false;
    i += static_cast<size_t>(len);
  }
  return true;
}

std::string_view trim_unicode(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    int len = sequence_at(s, begin);
    if (len < 0 || !is_space(decode_at(s, begin, len))) break;
    begin += static_cast<size_t>(len);
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    int len = sequence_at(s, start);
    if (len < 0 || start + static_cast<size_t>(len) != end || !is_space(decode_at(s, start, len)))
      break;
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
      int len = sequence_at(s, i);
      // Broken sequences are never white space and join the word around them; step keeps both
      // loops moving past them.
      size_t step = static_cast<size_t>(len < 0 ? -len : len);
      if (len < 0 || !is_space(decode_at(s, i, len))) break;
      i += step;
    }
    if (i >= s.size()) break;
    size_t start = i;
    while (i < s.size()) {
      int len = sequence_at(s, i);
      size_t step = static_cast<size_t>(len < 0 ? -len : len);
      if (len > 0 && is_space(decode_at(s, i, len))) break;
      i += step;
    }
    // For example, in "GET /cb HTTP/1.1" index 1 gives "/cb".
    if (word == index) return s.substr(start, i - start);
    ++word;
  }
  return std::nullopt;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each of the five characters special in markup or quoted attributes becomes an entity; every
  // other byte, UTF-8 included, is copied.
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&#39;";
    else
      out += c;
  }
  return out;
}

}  // namespace auth
