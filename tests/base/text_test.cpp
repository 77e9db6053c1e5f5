// UTF-8 checks and repairs, and white space, as every subsystem reads them:
// the network's bytes, the keyring's, the environment's and the page's.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"

namespace {

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // cut-off three-byte character
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     // broken start, then ASCII
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // over-long form
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base::utf8_lossy(in), out);
}

// What is valid text, and its length in UTF-16 units (the keyring's limits
// count those): over-long forms, surrogates and code points above U+10FFFF
// are not UTF-8 even when their bytes have the right shape.
TEST(Utf8, ValidTextAndItsUtf16Length) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<size_t> units;  // none: not UTF-8
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
      {"the last code point", "\xF4\x8F\xBF\xBF", 2},
      {"over-long two bytes", "\xC0\xAF", std::nullopt},
      {"over-long three bytes", "\xE0\x80\xAF", std::nullopt},
      {"over-long four bytes", "\xF0\x80\x80\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"lead byte beyond four bytes", "\xF8\x88\x80\x80\x80", std::nullopt},
      {"lone continuation", "a\x80", std::nullopt},
      {"cut off", "\xE2\x82", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::is_utf8(c.bytes), c.units.has_value()) << c.name;
    EXPECT_EQ(base::utf16_units(c.bytes), c.units) << c.name;
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"ascii blanks and line ends", " \t\r\n x y \r", "x y"},
      {"ascii blanks around two words", " \t\n a b \r", "a b"},
      {"em space and ideographic space", "\xE2\x80\x83x\xE3\x80\x80", "x"},
      {"no-break space only", "\xC2\xA0", ""},
      {"line separator, no-break and math space", "\u2028\u00a0é\u205f", "é"},
      {"ideographic spaces only", "\u3000\u3000", ""},
      {"em, no-break and ideographic space", "\u2003 word \u00a0\u3000", "word"},
      {"inner white space stays", "a b", "a b"},
      {"text without white space", "日本", "日本"},
      {"trailing non-ASCII letter", "x\xC3\xA9", "x\xC3\xA9"},
      {"zero-width space is no White_Space", "\u200b x", "\u200b x"},
      {"invalid bytes stay", "\xff  ", "\xff"},
      {"a lone continuation byte is not U+0085", " \x85", "\x85"},
      {"an over-long space is no space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::trim_white_space(c.text), c.trimmed) << c.name;
}

}  // namespace
