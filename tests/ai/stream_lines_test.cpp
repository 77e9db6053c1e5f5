// Reading the reply stream line by line, whatever the pieces look like.

#include <gtest/gtest.h>

#include "ai/stream_lines.h"
#include "fake_backend.h"

namespace {

// One row of the table below: name becomes the test's suffix, line is parsed whole by
// parse_stream_line, and kind and content are what its result must hold; content stays empty in
// every row that is not Content.
struct LineCase {
  const char* name;
  std::string line;
  ai::LineKind kind;
  std::string content;
};

class StreamLine : public ::testing::TestWithParam<LineCase> {};

// Each row is parsed on its own, so these cases check the single-line rules without any buffering
// by StreamLineReader.
TEST_P(StreamLine, Parses) {
  auto parsed = ai::parse_stream_line(GetParam().line);
  EXPECT_EQ(parsed.kind, GetParam().kind);
  EXPECT_EQ(parsed.content, GetParam().content);
}

// A chunk whose first choice's delta carries the content "hi"; the rows below wrap it in different
// prefixes to show which line shapes still reach the JSON.
const std::string kHi = R"({"choices":[{"delta":{"content":"hi"}}]})";

// Accepted: spaces before the field, no space after the colon, a trailing CR. Skipped, never
// failed: other or upper-case fields, comments, empty payloads, bad JSON, a lower-case end mark
// (parsed as JSON, which fails), and any line whose first choice lacks a non-empty string content;
// a later choice is never looked at. Content made of spaces is kept as it is, and an invalid byte
// in it is replaced rather than the line being dropped.
INSTANTIATE_TEST_SUITE_P(
    Lines, StreamLine,
    ::testing::Values(
        LineCase{"with_space", "data: " + kHi, ai::LineKind::Content, "hi"},
        LineCase{"without_space", "data:" + kHi, ai::LineKind::Content, "hi"},
        LineCase{"leading_spaces", "   data: " + kHi, ai::LineKind::Content, "hi"},
        LineCase{"carriage_return", "data: " + kHi + "\r", ai::LineKind::Content, "hi"},
        LineCase{"content_spaces_kept", R"(data: {"choices":[{"delta":{"content":"  "}}]})",
                 ai::LineKind::Content, "  "},
        LineCase{"done", "data: [DONE]", ai::LineKind::Done, ""},
        LineCase{"done_padded", "  data:[DONE]  \r", ai::LineKind::Done, ""},
        LineCase{"done_lower_is_json_error", "data: [done]", ai::LineKind::Skip, ""},
        LineCase{"upper_case_field", "DATA: " + kHi, ai::LineKind::Skip, ""},
        LineCase{"event_field", "event: message", ai::LineKind::Skip, ""},
        LineCase{"comment", ": keep-alive", ai::LineKind::Skip, ""},
        LineCase{"empty", "", ai::LineKind::Skip, ""},
        LineCase{"empty_payload", "data:   ", ai::LineKind::Skip, ""},
        LineCase{"not_json", "data: {oops", ai::LineKind::Skip, ""},
        LineCase{"role_only", R"(data: {"choices":[{"delta":{"role":"assistant"}}]})",
                 ai::LineKind::Skip, ""},
        LineCase{"empty_content", R"(data: {"choices":[{"delta":{"content":""}}]})",
                 ai::LineKind::Skip, ""},
        LineCase{"content_number", R"(data: {"choices":[{"delta":{"content":5}}]})",
                 ai::LineKind::Skip, ""},
        LineCase{"no_choices", R"(data: {"error":{"message":"rate limited"}})", ai::LineKind::Skip,
                 ""},
        LineCase{"empty_choices", R"(data: {"choices":[]})", ai::LineKind::Skip, ""},
        LineCase{"choices_not_array", R"(data: {"choices":{"delta":{"content":"x"}}})",
                 ai::LineKind::Skip, ""},
        LineCase{"second_choice_ignored",
                 R"(data: {"choices":[{"delta":{}},{"delta":{"content":"x"}}]})",
                 ai::LineKind::Skip, ""},
        LineCase{"payload_array", "data: [1,2]", ai::LineKind::Skip, ""},
        LineCase{"bad_utf8_replaced", "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\"}}]}",
                 ai::LineKind::Content, "a\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

// Feeds the pieces in order and collects each content the reader hands to the callback; only Done
// stops early and sets *done when given, so More or LineTooLong go on to the next piece, and
// callers must start done at false.
std::vector<std::string> feed_all(ai::StreamLineReader& reader,
                                  const std::vector<std::string>& pieces, bool* done = nullptr) {
  std::vector<std::string> out;
  for (const auto& p : pieces) {
    if (reader.feed(p, [&](std::string&& s) { out.push_back(std::move(s)); }) ==
        ai::FeedResult::Done) {
      if (done) *done = true;
      break;
    }
  }
  return out;
}

TEST(StreamLineReader, CharacterSplitAcrossPiecesArrivesWhole) {
  std::string line = fakes::data_line("\xC3\xA9t\xC3\xA9");
  // The cut falls right after the first \xC3 byte, so that character's bytes arrive in two pieces
  // and must be joined before the line is parsed.
  auto cut = line.find('\xC3') + 1;
  ai::StreamLineReader reader;
  auto out = feed_all(reader, {line.substr(0, cut), line.substr(cut)});
  EXPECT_EQ(out, std::vector<std::string>{"\xC3\xA9t\xC3\xA9"});
}

// One byte per piece shows lines are built up across pieces and a CRLF end is accepted, and that
// Done comes back on the piece holding the end mark's line feed; feed_all stops there, so "never"
// is not fed at all.
TEST(StreamLineReader, EveryByteItsOwnPiece) {
  std::string body = fakes::data_line("one") + "\r\n" + fakes::data_line("two") + "data: [DONE]\n" +
                     fakes::data_line("never");
  ai::StreamLineReader reader;
  std::vector<std::string> pieces;
  for (char c : body) pieces.emplace_back(1, c);
  bool done = false;
  EXPECT_EQ(feed_all(reader, pieces, &done), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(done);
}

// Here the end mark and the next line share one piece, so the reader itself must drop "b":
// feed_all only stops between pieces.
TEST(StreamLineReader, LinesAfterTheEndMarkInOnePieceAreDropped) {
  ai::StreamLineReader reader;
  bool done = false;
  auto out =
      feed_all(reader, {fakes::data_line("a") + "data: [DONE]\n" + fakes::data_line("b")}, &done);
  EXPECT_TRUE(done);
  EXPECT_EQ(out, std::vector<std::string>{"a"});
}

TEST(StreamLineReader, CarriageReturnAloneDoesNotEndALine) {
  ai::StreamLineReader reader;
  // Ten bytes and a lone CR complete no line, so nothing is handed over.
  auto out = feed_all(reader, {fakes::data_line("a").substr(0, 10), "\r"});
  EXPECT_TRUE(out.empty());
  auto line = fakes::data_line("x");
  // Drops the data line's trailing line feed so the two copies are joined only by the CR.
  line.pop_back();
  ai::StreamLineReader second;
  out = feed_all(second, {line + "\r" + line + "\n"});
  // Two lines joined by a lone CR are one line that is not JSON: skipped.
  EXPECT_TRUE(out.empty());
}

TEST(StreamLineReader, KeepsOnlyTheUnfinishedLine) {
  ai::StreamLineReader reader;
  std::string many;
  for (int i = 0; i < 1000; ++i) many += fakes::data_line("w");
  auto out = feed_all(reader, {many + "data: {\"cho"});
  EXPECT_EQ(out.size(), 1000u);
  // Only the partial tail stays buffered; none of the 1000 complete lines is kept.
  EXPECT_EQ(reader.buffered(), std::string("data: {\"cho").size());
}

// Only the unfinished line counts against the limit, and a line as long as
// the limit is still taken.
TEST(StreamLineReader, UnfinishedLineLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    ai::FeedResult last;
    std::vector<std::string> out;
  };
  const std::string line = fakes::data_line("ok");  // 45 bytes with its line feed
  // The limit is 44: the line without its line feed fits exactly, and one more byte with no line
  // end goes over.
  const size_t limit = line.size() - 1;
  // 44 bytes wait for their line feed and pass; 45 unfinished bytes fail whether they come in one
  // piece or in three; three full lines are still delivered before the 45 x's fail; four full
  // lines (180 bytes) in one piece never trip the limit, because each of them ends.
  const Case cases[] = {
      {"line_as_long_as_the_limit_then_its_end",
       {line.substr(0, limit), "\n", line},
       ai::FeedResult::More,
       {"ok", "ok"}},
      {"one_byte_more_in_one_piece",
       {line.substr(0, limit) + "x"},
       ai::FeedResult::LineTooLong,
       {}},
      {"one_byte_more_bit_by_bit",
       {line.substr(0, 20), line.substr(20, limit - 20), "x"},
       ai::FeedResult::LineTooLong,
       {}},
      {"after_complete_lines",
       {line + line + line + std::string(limit + 1, 'x')},
       ai::FeedResult::LineTooLong,
       {"ok", "ok", "ok"}},
      {"many_complete_lines",
       {line + line + line + line, line + line},
       ai::FeedResult::More,
       {"ok", "ok", "ok", "ok", "ok", "ok"}},
  };
  for (const auto& c : cases) {
    ai::StreamLineReader reader(limit);
    std::vector<std::string> out;
    ai::FeedResult result = ai::FeedResult::More;
    for (const auto& p : c.pieces) {
      // A piece is fed only while the last result was More, so each case must put the piece that
      // stops it last.
      ASSERT_EQ(result, ai::FeedResult::More) << c.name;
      result = reader.feed(p, [&](std::string&& s) { out.push_back(std::move(s)); });
    }
    EXPECT_EQ(result, c.last) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

}  // namespace
