/*
 * Feeds JSON speech messages one at a time to handle_deepgram_message with one
 * TranscriptAccumulator, and compares the events after each message and the held text. A Sequence
 * seeds the held text. Each Step gives one message, the events it must emit in order and the held
 * text afterwards. The cases show how results are handled. An interim result emits a partial of
 * the held finals plus the new text. A final is appended to the held text. speech_final or an
 * utterance-end message emits a chunk and empties the held text. Messages without a string type of
 * Results are ignored.
 */
#include "listening/transcript.h"

#include <gtest/gtest.h>

#include "desktop/testing/fake_app.h"
#include "fake_speech.h"

namespace listening {
namespace {

using desktop::testing::FakeApp;
using fakes::results_message;

// The events of one message as "partial:…" / "chunk:…".
std::vector<std::string> feed(FakeApp& app, TranscriptAccumulator& acc, const std::string& text) {
  // Clears earlier events so that only this message's events are returned.
  app.clear_events();
  handle_deepgram_message(app, text, acc);
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    // Names other than the two expected ones keep their own name, so an unexpected event shows up
    // in the failure.
    std::string kind = e.name == "transcript-partial" ? "partial:"
                       : e.name == "transcript-chunk" ? "chunk:"
                                                      : e.name + ":";
    out.push_back(kind + e.payload.get<std::string>());
  }
  return out;
}

struct Step {
  std::string message;
  std::vector<std::string> events;
  std::string accumulator_after;
};

struct Sequence {
  const char* name;
  std::string accumulator_before;
  std::vector<Step> steps;
};

class TranscriptSequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(TranscriptSequences, EmitsCaptionsAndUtterances) {
  FakeApp app;
  // Seeding lets a case start with pieces already held.
  TranscriptAccumulator acc{GetParam().accumulator_before};
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const auto& step = GetParam().steps[i];
    EXPECT_EQ(feed(app, acc, step.message), step.events) << "message " << i << ": " << step.message;
    EXPECT_EQ(acc.text, step.accumulator_after) << "message " << i;
  }
}

const std::string kUtteranceEnd = fakes::kUtteranceEnd;

// Malformed alternatives still resend the held text as a partial. An empty final with nothing held
// sends nothing; with pieces held, it shows them. Trimming removes Unicode blanks such as no-break
// and ideographic space at both ends but keeps inner spaces. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Messages, TranscriptSequences,
    ::testing::Values(
        Sequence{
            "worked_sequence",
            "",
            {{results_message("hel", false, false), {"partial:hel"}, ""},
             {results_message("hello there", true, false), {"partial:hello there"}, "hello there"},
             {results_message("how", false, false), {"partial:hello there how"}, "hello there"},
             {results_message("how are you", true, true),
              {"partial:hello there how are you", "chunk:hello there how are you"},
              ""},
             {kUtteranceEnd, {}, ""}}},
        Sequence{"utterance_end_flushes_held_finals",
                 "",
                 {{results_message("a", true, false), {"partial:a"}, "a"},
                  {results_message("b", true, false), {"partial:a b"}, "a b"},
                  {kUtteranceEnd, {"chunk:a b"}, ""}}},
        Sequence{"not_json_or_no_string_type_is_ignored",
                 "held",
                 {{"not json", {}, "held"},
                  {R"({"channel":{"alternatives":[{"transcript":"x"}]}})", {}, "held"},
                  {R"({"type":5,"is_final":true})", {}, "held"},
                  {R"(["Results"])", {}, "held"},
                  {R"({"type":"Metadata","request_id":"r"})", {}, "held"},
                  {R"({"type":"SpeechStarted"})", {}, "held"}}},
        Sequence{"empty_alternatives_resend_the_accumulator",
                 "so far",
                 {{R"({"type":"Results","is_final":false,"channel":{"alternatives":[]}})",
                   {"partial:so far"},
                   "so far"},
                  {R"({"type":"Results","channel":{"alternatives":{"transcript":"x"}}})",
                   {"partial:so far"},
                   "so far"},
                  {R"({"type":"Results","channel":{"alternatives":[{"transcript":7}]}})",
                   {"partial:so far"},
                   "so far"}}},
        Sequence{
            "is_final_as_a_string_counts_as_interim",
            "",
            {{R"({"type":"Results","is_final":"true","speech_final":"true","channel":{"alternatives":[{"transcript":"word"}]}})",
              {"partial:word"},
              ""}}},
        Sequence{"empty_final_with_nothing_held_sends_nothing",
                 "",
                 {{results_message("", true, false), {}, ""},
                  {results_message("   ", true, true), {}, ""},
                  {kUtteranceEnd, {}, ""}}},
        Sequence{"empty_final_with_pieces_held_shows_them",
                 "held",
                 {{results_message("", true, false), {"partial:held"}, "held"},
                  {results_message("", true, true), {"partial:held", "chunk:held"}, ""}}},
        Sequence{"transcripts_are_trimmed_inner_blanks_stay",
                 "",
                 {{results_message(" hello ", false, false), {"partial:hello"}, ""},
                  {results_message("\u00a0two  words\u3000", true, false),
                   {"partial:two  words"},
                   "two  words"},
                  {results_message("\u2003", true, true),
                   {"partial:two  words", "chunk:two  words"},
                   ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace listening
