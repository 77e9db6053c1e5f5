/*
 * Decodes UTF-8 one character at a time, and builds a validity check, a mending copy and a UTF-16
 * length count on that decoder. utf8_at enforces the standard's byte ranges. The other three
 * functions advance by the length it reports, so a broken sequence is consumed as one unit.
 */
#include "base/utf8.h"

namespace base {

namespace {

// What utf8_lossy writes once for each broken sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Utf8Char utf8_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  size_t need = 0;
  // Range for the second byte, narrowed for E0 (over-long forms), ED (surrogates), F0 (over-long
  // forms) and F4 (above U+10FFFF); later bytes take 80–BF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    code = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    code = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5–FF and lone continuation bytes start no character: invalid, one byte long.
    return {};
  }
  for (size_t k = 1; k <= need; ++k) {
    // Text ends mid-sequence. The length counts the lead and the bytes read, so E2 82 at the end
    // gives length 2.
    if (i + k >= s.size()) return {0, k, false};
    const unsigned char cc = b(i + k);
    const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc >= 0x80 && cc <= 0xBF);
    // The bad byte is not taken, so the next step reads it again as a fresh start.
    if (!ok) return {0, k, false};
    code = (code << 6) | (cc & 0x3F);
  }
  return {code, need + 1, true};
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = utf8_at(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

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
    const Utf8Char c = utf8_at(s, i);
    if (c.valid)
      out.append(s.substr(i, c.length));
    else
      out.append(kReplacement);
    i += c.length;
  }
  return out;
}

std::optional<size_t> utf16_units(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const Utf8Char c = utf8_at(s, i);
    if (!c.valid) return std::nullopt;
    // Characters from U+10000 up need a surrogate pair.
    units += c.code >= 0x10000 ? 2 : 1;
    i += c.length;
  }
  return units;
}

}  // namespace base
