#pragma once
// Semantic versions as release manifests carry them, ordered by semver
// precedence (build metadata ignored).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::plugins::updater {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
};

// "1.0.33", "v1.0.33", "2.0.0-rc.1+build.5"; nullopt for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace desktop::plugins::updater
