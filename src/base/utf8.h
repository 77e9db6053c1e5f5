#pragma once
// UTF-8 as the Unicode standard defines it: no over-long forms, no
// surrogates, nothing above U+10FFFF. Bytes from the network, the keyring,
// the environment and files are checked or mended here, and nowhere else.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// One character read from UTF-8 text.
struct Utf8Char {
  char32_t code = 0;  // only when `valid`
  // Bytes taken: the whole character, or of a broken sequence its longest
  // valid start (at least 1 byte), which a mended text replaces as one.
  size_t length = 1;
  bool valid = false;
};

// The character that starts at `pos` (which must lie inside `text`).
Utf8Char utf8_at(std::string_view text, size_t pos);

bool is_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, every invalid sequence (its longest valid start, or
// one byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The number of UTF-16 code units of UTF-8 text; none when it is not UTF-8.
std::optional<size_t> utf16_units(std::string_view text);

}  // namespace base
