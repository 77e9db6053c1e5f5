/*
 * Tests version parsing and ordering: a table of pairs ranked by compare_semver is checked in both
 * directions, and a list of malformed strings must all be refused by parse_semver, with one
 * accepted version inspected field by field.
 */
#include <gtest/gtest.h>

#include "desktop/plugins/updater_semver.h"

namespace desktop::plugins::updater {
namespace {

// Returns 99, a value no case expects, when either side fails to parse, so a bad table entry fails
// instead of dereferencing an empty result; otherwise it keeps only the comparison's sign.
int order(const char* a, const char* b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  EXPECT_TRUE(x && y) << a << " / " << b;
  if (!x || !y) return 99;
  auto c = compare_semver(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(VersionTest, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The last pair uses 2^64-1, the largest 64-bit unsigned value, while one more than it must be
  // refused below.
  const Case cases[] = {
      {"1.0.33", "1.0.32", 1},
      {"1.0.32", "1.0.32", 0},
      {"1.0.31", "1.0.32", -1},
      {"1.0.100", "1.0.32", 1},  // numbers, not texts
      {"1.1.0", "1.0.99", 1},
      {"2.0.0", "1.99.99", 1},
      {"0.9.99", "1.0.0", -1},
      {"v1.0.33", "1.0.33", 0},
      {"1.0.33-rc.1", "1.0.32", 1},
      {"1.0.33-rc.1", "1.0.33", -1},  // a pre-release comes before its release
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+build.7", "1.0.0", 0},  // build metadata has no rank
      {"1.0.0-rc.1+b", "1.0.0-rc.1+a", 0},
      {"18446744073709551615.0.0", "18446744073709551614.0.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Reversing the pair must negate the result, so the equal cases also check symmetry.
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(VersionTest, MalformedVersionsAreRefused) {
  for (const char* bad :
       {"", "1", "1.0", "1.0.32.1", "1.0.x", "01.0.0", "1.00.0", "1.0.-1", "1.0.32-",
        "1.0.32-rc..1", "1.0.32-01", "1.0.32+", "1.0.32-rc_1", " 1.0.32", "1.0.32 ", "V1.0.32",
        "vv1.0.32", "18446744073709551616.0.0", "1..0"})
    EXPECT_FALSE(parse_semver(bad).has_value()) << '"' << bad << '"';
  // Pre-release identifiers split only on dots, so the hyphen stays inside "x-y".
  auto v = parse_semver("1.2.3-rc.1.x-y");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
}

}  // namespace
}  // namespace desktop::plugins::updater
