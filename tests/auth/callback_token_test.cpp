// Taking the token out of the browser's request line.

#include <gtest/gtest.h>

#include "auth/callback_token.h"

namespace {

// A raw request text and the token expected from it, or nullopt when none is found.
struct TokenCase {
  const char* name;
  std::string request;
  std::optional<std::string> token;
};

class CallbackToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CallbackToken, Finds) {
  EXPECT_EQ(auth::find_callback_token(GetParam().request), GetParam().token);
}

// Only the first line counts, and its second word must be exactly /cb followed by a non-empty
// query; a second "?" ends the query. Keys are matched without decoding. The first "token" key
// wins even when it is empty or has no "=". Its value is decoded with "+" as a space and valid %XX
// escapes. Malformed escapes stay literal, and bytes that are not UTF-8 after decoding become the
// replacement character. The method's case and the version are not checked, and tabs or a bare LF
// also act as separators.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallbackToken,
    ::testing::Values(
        TokenCase{"plain", "GET /cb?token=abc HTTP/1.1\r\nHost: x\r\n\r\n", "abc"},
        TokenCase{"percent_encoded", "GET /cb?token=a%2Fb%3d%C3%A9 HTTP/1.1\r\n", "a/b=\xC3\xA9"},
        TokenCase{"plus_is_space", "GET /cb?token=a+b++c HTTP/1.1\r\n", "a b  c"},
        TokenCase{"percent_one_digit_at_end", "GET /cb?token=ab%4 HTTP/1.1\r\n", "ab%4"},
        TokenCase{"percent_non_hex", "GET /cb?token=a%zzb%g1 HTTP/1.1\r\n", "a%zzb%g1"},
        TokenCase{"percent_alone", "GET /cb?token=% HTTP/1.1\r\n", "%"},
        TokenCase{"percent_then_valid", "GET /cb?token=%%41 HTTP/1.1\r\n", "%A"},
        TokenCase{"bad_utf8_after_decoding", "GET /cb?token=a%FFb HTTP/1.1\r\n",
                  "a\xEF\xBF\xBD"
                  "b"},
        TokenCase{"twice_first_wins", "GET /cb?token=one&token=two HTTP/1.1\r\n", "one"},
        TokenCase{"first_empty_wins", "GET /cb?token=&token=two HTTP/1.1\r\n", ""},
        TokenCase{"no_equals_is_empty", "GET /cb?token&token=two HTTP/1.1\r\n", ""},
        TokenCase{"other_keys_first", "GET /cb?state=1&x=&token=t&y HTTP/1.1\r\n", "t"},
        TokenCase{"encoded_key_not_matched", "GET /cb?t%6Fken=t HTTP/1.1\r\n", std::nullopt},
        TokenCase{"value_with_equals", "GET /cb?token=a=b HTTP/1.1\r\n", "a=b"},
        TokenCase{"second_question_mark_ends_query", "GET /cb?token=a?b&token=c HTTP/1.1\r\n", "a"},
        TokenCase{"lower_case_method_odd_version", "get /cb?token=x HTTP/9", "x"},
        TokenCase{"only_two_words", "GET /cb?token=x", "x"},
        TokenCase{"tabs_between_words", "GET\t/cb?token=x\tHTTP/1.1\n", "x"},
        TokenCase{"lf_only_line_end", "GET /cb?token=x HTTP/1.1\nHost: y\n", "x"},
        TokenCase{"other_path", "GET /favicon.ico HTTP/1.1\r\n", std::nullopt},
        TokenCase{"path_prefix_only", "GET /cbx?token=x HTTP/1.1\r\n", std::nullopt},
        TokenCase{"path_longer", "GET /cb/?token=x HTTP/1.1\r\n", std::nullopt},
        TokenCase{"no_query", "GET /cb HTTP/1.1\r\n", std::nullopt},
        TokenCase{"empty_query", "GET /cb? HTTP/1.1\r\n", std::nullopt},
        TokenCase{"one_word", "GET\r\n", std::nullopt}, TokenCase{"nothing", "", std::nullopt},
        TokenCase{"empty_first_line", "\r\nGET /cb?token=x HTTP/1.1\r\n", std::nullopt},
        TokenCase{"token_only_in_later_line", "GET / HTTP/1.1\r\nX: /cb?token=x\r\n",
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A token is refused when it is empty or holds a control byte other than tab, such as CR, LF, NUL,
// DEL or ESC, so it cannot split or corrupt a header line. Spaces, tabs and non-ASCII bytes are
// accepted.
TEST(UsableToken, RefusesWhatCannotBeAHeaderValue) {
  EXPECT_TRUE(auth::is_usable_token("abc.DEF-123_~"));
  EXPECT_TRUE(auth::is_usable_token("with space\tand tab \xC3\xA9"));
  EXPECT_FALSE(auth::is_usable_token(""));
  EXPECT_FALSE(auth::is_usable_token("a\r\nX-Injected: 1"));
  EXPECT_FALSE(auth::is_usable_token("a\nb"));
  EXPECT_FALSE(auth::is_usable_token(std::string("a\0b", 3)));
  EXPECT_FALSE(auth::is_usable_token("a\x7F"));
  EXPECT_FALSE(auth::is_usable_token("\x1B[0m"));
}

}  // namespace
