// The reader every outside JSON text goes through: its nesting and size
// limits, its error texts, and the values it builds.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/json_parse.h"

namespace {

using base::JsonLimits;
using base::parse_json;
using Json = nlohmann::json;

// Reserves the exact final size, which matters for the 100,000-deep inputs.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// arrays(2) is "[[]]": the depth is the number of opening brackets.
std::string arrays(size_t depth) {
  return repeat("[", depth) + repeat("]", depth);
}
// objects(2) is {"a":{"a":1}}, two levels of objects.
std::string objects(size_t depth) {
  return repeat(R"({"a":)", depth) + "1" + repeat("}", depth);
}

// "= value" written compactly, or "! error text".
std::string outcome(std::string_view text, JsonLimits limits = {}) {
  // Prefixing "= " or "! " lets one string comparison cover both success and failure.
  auto parsed = parse_json(text, limits);
  return parsed ? "= " + parsed->dump() : "! " + parsed.error();
}

TEST(JsonParse, Outcomes) {
  // The error text for the default depth limit of 128. With a limit of 1 the text says "level"
  // instead of "levels".
  const std::string too_deep = "! nested deeper than 128 levels";
  // In "mixed", 64 pairs of [{ give 128 levels and the inner [] makes 129. "unbalanced" reports
  // depth, not end of input, so depth is checked while reading. The size cases are 8 and 9 bytes
  // counting their spaces.
  const struct {
    const char* name;
    std::string text;
    JsonLimits limits;
    std::string outcome;
  } cases[] = {
      // Nesting: arrays and objects count alike, brackets inside texts not at all.
      {"128 arrays", arrays(128), {}, "= " + arrays(128)},
      {"129 arrays", arrays(129), {}, too_deep},
      {"128 objects", objects(128), {}, "= " + objects(128)},
      {"129 objects", objects(129), {}, too_deep},
      {"mixed", repeat(R"([{"a":)", 64) + "[]" + repeat("}]", 64), {}, too_deep},
      {"100,000 arrays", arrays(100'000), {}, too_deep},
      {"unbalanced", repeat("[", 100'000), {}, too_deep},
      {"brackets in a text",
       R"(["\"[[[)" + repeat("[{", 200) + R"("])",
       {},
       R"(= ["\"[[[)" + repeat("[{", 200) + R"("])"},
      {"depth 1", "[1,{}]", {.max_depth = 1}, "! nested deeper than 1 level"},
      {"depth 0 takes a scalar", "7", {.max_depth = 0}, "= 7"},
      // Size: the whole text counts, white space included.
      {"at the size limit", R"( "abcd" )", {.max_bytes = 8}, R"(= "abcd")"},
      {"over the size limit",
       R"( "abcde" )",
       {.max_bytes = 8},
       "! JSON text of 9 bytes is over the limit of 8 bytes"},
      // Not JSON: the reader's own words, without its exception tag.
      {"empty",
       "",
       {},
       "! parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"unfinished",
       R"({"a":)",
       {},
       "! parse error at line 1, column 6: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"trailing text",
       "[1] x",
       {},
       "! parse error at line 1, column 5: syntax error while parsing value - invalid literal; "
       "last read: '1] x'; expected end of input"},
      {"two values",
       "1 2",
       {},
       "! parse error at line 1, column 3: syntax error while parsing value - unexpected number "
       "literal; expected end of input"},
      {"comment",
       "[1] // no",
       {},
       "! parse error at line 1, column 5: syntax error while parsing value - invalid literal; "
       "last read: '1] /'; expected end of input"},
      {"invalid UTF-8",
       "\"caf\xe9\"",
       {},
       "! parse error at line 1, column 6: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte; last read: '\"caf\xe9\"'"},
      {"unfinished long text",
       "[\"" + repeat("\xc3\xa9", 10'000),
       {},
       "! parse error at line 1, column 20003: syntax error while parsing value - invalid "
       "string: missing closing quote; last read: '\"" +
           repeat("\xc3\xa9", 19) + "…'"},
      // Values as the library's own reader builds them.
      {"scalars",
       " [-1, 18446744073709551615, 1.5e0, true, null, \"\\u00e9\"] ",
       {},
       "= [-1,18446744073709551615,1.5,true,null,\"\xc3\xa9\"]"},
      {"repeated member", R"({"a": 1, "b": [2], "a": {"c": 3}})", {}, R"(= {"a":{"c":3},"b":[2]})"},
      {"top-level text", "\"x\"", {}, R"(= "x")"},
  };
  // The case name is printed with each failure, because the table shares one line.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, c.limits), c.outcome) << c.name;
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // nlohmann's reader stores -1 as a signed integer, 1 as unsigned and 1.0 as a float.
  auto parsed = parse_json("[-1, 1, 1.0]");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE((*parsed)[0].is_number_integer() && !(*parsed)[0].is_number_unsigned());
  EXPECT_TRUE((*parsed)[1].is_number_unsigned());
  EXPECT_TRUE((*parsed)[2].is_number_float());
}

// The largest text the program takes in: a read of eight screens, each the
// worst case of an incompressible 1568 × 1568 RGBA PNG in base64.
TEST(JsonParse, TheDefaultsTakeAVisionRequestOfEightWorstCaseScreens) {
  // 1568 rows of 1568 × 4 + 1 bytes plus 1024 gives 9,837,088 bytes.
  const size_t png = 1568 * (1568 * 4 + 1) + 1024;
  // The base64 length is the byte count rounded up to whole groups of three, times 4: 3,279,030 ×
  // 4 = 13,116,120 characters per image.
  const std::string image = "data:image/png;base64," + std::string((png + 2) / 3 * 4, 'A');
  Json body = {{"model", "m"}, {"messages", Json::array()}};
  Json content = Json::array({{{"type", "text"}, {"text", "what is this?"}}});
  for (int i = 0; i < 8; ++i)
    content.push_back({{"type", "image_url"}, {"image_url", {{"url", image}}}});
  body["messages"].push_back({{"role", "user"}, {"content", std::move(content)}});
  const std::string text =
      Json{{"name", "ask_ai_vision"}, {"args", {{"body", std::move(body)}}}}.dump();
  // Eight images come to about 104.9 million characters, above 100 MiB (104,857,600). So the
  // default max_bytes must exceed that.
  ASSERT_GT(text.size(), size_t{100} << 20);

  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const Json& parts = (*parsed)["args"]["body"]["messages"][0]["content"];
  // One text part plus eight image parts. The last image is compared whole, so nothing was cut.
  ASSERT_EQ(parts.size(), 9u);
  EXPECT_EQ(parts[8]["image_url"]["url"].get_ref<const std::string&>(), image);
}

// Depth counts arrays as well as objects. "y" is at depth 4 because it sits in an object inside an
// array, inside x's object, inside the top object.
TEST(JsonParse, TheWatcherSeesEveryMemberNameWithItsDepth) {
  std::vector<std::pair<size_t, std::string>> seen;
  auto parsed =
      parse_json(R"({"key": 1, "x": {"key": [{"y": 2}]}, "key": 3})", {},
                 [&](size_t depth, const std::string& name) { seen.emplace_back(depth, name); });
  ASSERT_TRUE(parsed) << parsed.error();
  const std::vector<std::pair<size_t, std::string>> expected = {
      {1, "key"}, {1, "x"}, {2, "key"}, {4, "y"}, {1, "key"}};
  EXPECT_EQ(seen, expected);
  // The watcher sees each repeated "key", but the value keeps the last one, 3.
  EXPECT_EQ((*parsed)["key"], 3);
}

}  // namespace
