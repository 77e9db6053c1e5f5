#pragma once
// Shell-style patterns for window labels and opener URLs: "*" matches any run
// of characters (slashes included), "?" any one character, everything else
// itself. No character classes, so every non-empty text is a valid pattern.

#include <string>
#include <string_view>

#include "desktop/types.h"

namespace config {

class GlobPattern {
 public:
  static base::Result<GlobPattern> parse(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

}  // namespace config
