#pragma once
// LIKE over the whole of both texts. The engine's own LIKE reads its
// arguments up to the first NUL character, so a query of "\0" became the
// pattern "%" and matched every conversation, and words after a NUL in a
// message could never be found. This one keeps every other rule of the
// engine's: "%" any run of characters, "_" any one character, ASCII letters
// without regard to case, every other character only itself, no escape
// character, and the same limit on the pattern's length with the same text.

#include <string_view>

#include "db/sqlite.h"

namespace db {

// True when `text` matches `pattern` under the rules above.
bool like_matches(std::string_view pattern, std::string_view text);

// The length in bytes of the character at `pos` as LIKE reads one: a byte,
// and when it is a lead byte, the continuation bytes after it.
size_t like_char_length(std::string_view text, size_t pos);

// Makes the two-argument LIKE of this connection the one above.
base::Status install_like(Connection& connection);

}  // namespace db
