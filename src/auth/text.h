#pragma once
// Text helpers for bytes that arrive from the network or the keyring.

#include <optional>
#include <string>
#include <string_view>

namespace auth {

// Decodes bytes as UTF-8, every invalid sequence (its longest valid start, or
// one byte) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property) at both ends of
// valid UTF-8 text.
std::string_view trim_unicode(std::string_view text);

// The words of valid UTF-8 text separated by Unicode white space; the word at
// `index` (from 0), or nothing when there are fewer words.
std::optional<std::string_view> nth_word(std::string_view text, size_t index);

// Text made safe to place in HTML, between tags or in a quoted attribute.
std::string html_escape(std::string_view text);

}  // namespace auth
