// The backend base URL.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "auth/backend_url.h"
#include "backend_test_env.h"

namespace {

// Name is the test suffix, value is the variable's content or nullopt for unset, and expected is
// the resulting base URL.
struct UrlCase {
  const char* name;
  std::optional<std::string> value;
  std::string expected;  // empty: the default
};

class BackendUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BackendUrl, TrimsThenStripsTrailingSlashes) {
  const auto& c = GetParam();
  std::string expected = c.expected.empty() ? auth::DEFAULT_BACKEND_URL : c.expected;
  EXPECT_EQ(auth::backend_base_url_from(c.value), expected);
  testenv::ScopedEnv env("LUMVO_BACKEND_URL", c.value);
  EXPECT_EQ(auth::backend_base_url(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BackendUrl,
    ::testing::Values(UrlCase{"unset", std::nullopt, ""}, UrlCase{"empty", "", ""},
                      UrlCase{"spaces_and_two_slashes", "  http://127.0.0.1:9/api//  ",
                              "http://127.0.0.1:9/api"},
                      UrlCase{"only_slash", "/", ""}, UrlCase{"only_spaces", "   \t ", ""},
                      UrlCase{"spaces_around_slashes", "  //  ", ""},
                      UrlCase{"space_between_slashes", " / // ", "/ "},
                      UrlCase{"slash_space_slash", "http://h/ /", "http://h/ "},
                      UrlCase{"inner_slashes_stay", "http://h/a/b/", "http://h/a/b"},
                      UrlCase{"unicode_space", "\xE3\x80\x80http://h\xC2\xA0", "http://h"},
                      UrlCase{"not_utf8", "http://h\xFF", ""},
                      UrlCase{"not_a_url", "nonsense", "nonsense"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the scheme and the absent trailing slash are checked, not the host.
TEST(BackendUrl, DefaultIsHttpsWithoutTrailingSlash) {
  std::string def = auth::DEFAULT_BACKEND_URL;
  EXPECT_TRUE(def.starts_with("https://"));
  EXPECT_FALSE(def.ends_with("/"));
}

}  // namespace
