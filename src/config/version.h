#pragma once
// Semantic version of the package, parsed from its text at compile time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace config {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  constexpr bool operator==(const Version&) const = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers and no leading zeros (except "0");
// nullopt for anything else, pre-release and build suffixes included.
constexpr std::optional<Version> parse_version(std::string_view text) {
  uint32_t parts[3] = {0, 0, 0};
  size_t part = 0;
  size_t digits = 0;
  bool leading_zero = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0) return std::nullopt;
      if (i < text.size() && ++part > 2) return std::nullopt;
      digits = 0;
      leading_zero = false;
      continue;
    }
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    if (leading_zero) return std::nullopt;
    if (digits == 0 && c == '0') leading_zero = true;
    uint64_t next = uint64_t{parts[part]} * 10 + static_cast<uint32_t>(c - '0');
    if (next > UINT32_MAX) return std::nullopt;
    parts[part] = static_cast<uint32_t>(next);
    ++digits;
  }
  if (part != 2) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace config
