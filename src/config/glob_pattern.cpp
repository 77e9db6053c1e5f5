/*
 * Parses and matches the shell-style patterns: parse rejects only empty text and control
 * characters, and matches walks the pattern and the text side by side.
 */
#include "config/glob_pattern.h"

#include <fmt/format.h>

namespace config {

base::Result<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  if (pattern.empty()) return base::fail("empty pattern");
  for (char c : pattern) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return base::fail(fmt::format("control character in pattern {}", pattern));
  }
  return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const {
  // Iterative matching with one backtrack point: linear in practice and never
  // recursive, whatever the input.
  std::string_view p = pattern_;
  size_t pi = 0, ti = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (ti < text.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == text[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = ti;
    } else if (star != std::string_view::npos) {
      // After a mismatch that follows a star, the star swallows one more text character and
      // matching restarts after it. For example, "a*c" on "abbc" retries at the second and third
      // characters until the final c matches.
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace config
