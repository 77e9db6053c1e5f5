#pragma once
// White space in UTF-8 text: the one table of it (Unicode's White_Space
// property) and what is cut or split by it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace base {

// U+0009–U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// `text` without the white space at both ends. Bytes that are not UTF-8 are
// never white space, and stay.
std::string_view trim_white_space(std::string_view text);

// The words of UTF-8 text separated by white space; the word at `index`
// (from 0), or nothing when there are fewer words.
std::optional<std::string_view> nth_word(std::string_view text, size_t index);

}  // namespace base
