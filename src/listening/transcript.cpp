/*
 * Turns each text message of the speech service into caption events. A "Results" message with a
 * final transcript is appended to the accumulator and the whole accumulated text is shown as
 * "transcript-partial". An interim transcript is shown after the accumulated text but never
 * stored, so the next interim replaces it. "UtteranceEnd", or a result flagged speech_final, emits
 * the accumulated text as one "transcript-chunk" and empties it. The accumulator is the only
 * state, so messages must be handled in arrival order.
 */
#include "listening/transcript.h"

#include "base/json_parse.h"
#include "base/text.h"

namespace listening {
namespace {

void emit_text(desktop::App& app, std::string_view event, const std::string& text) {
  (void)app.emit(event, desktop::Json(text));  // a failed emission is ignored
}

// When the text is only white space, nothing is emitted and the text is kept; the accumulator is
// cleared only after a non-empty chunk went out.
void flush(desktop::App& app, TranscriptAccumulator& accumulator) {
  const std::string chunk(base::trim_white_space(accumulator.text));
  if (chunk.empty()) return;
  emit_text(app, "transcript-chunk", chunk);
  accumulator.text.clear();
}

// Any missing or mistyped level yields an empty string, so a malformed result behaves like an
// empty transcript.
std::string first_transcript(const desktop::Json& message) {
  auto channel = message.find("channel");
  if (channel == message.end() || !channel->is_object()) return {};
  auto alternatives = channel->find("alternatives");
  if (alternatives == channel->end() || !alternatives->is_array() || alternatives->empty())
    return {};
  const auto& first = (*alternatives)[0];
  if (!first.is_object()) return {};
  auto transcript = first.find("transcript");
  if (transcript == first.end() || !transcript->is_string()) return {};
  return transcript->get<std::string>();
}

bool flag(const desktop::Json& message, const char* name) {
  auto it = message.find(name);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void handle_deepgram_message(desktop::App& app, std::string_view text,
                             TranscriptAccumulator& accumulator) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return;
  const desktop::Json& message = *parsed;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "UtteranceEnd") {
    flush(app, accumulator);
    return;
  }
  if (*type != "Results") return;

  const std::string transcript = first_transcript(message);
  const std::string t(base::trim_white_space(transcript));
  std::string display;
  if (flag(message, "is_final")) {
    if (!t.empty()) {
      if (!accumulator.text.empty()) accumulator.text += ' ';
      accumulator.text += t;
    }
    display = accumulator.text;
  } else {
    // Example: with "hello there" accumulated and the interim "how", the caption reads "hello
    // there how", and the accumulator still holds "hello there".
    display = accumulator.text.empty() ? t : accumulator.text + " " + t;
  }
  if (const std::string caption(base::trim_white_space(display)); !caption.empty())
    emit_text(app, "transcript-partial", caption);
  if (flag(message, "speech_final")) flush(app, accumulator);
}

}  // namespace listening
