#pragma once
// Turning the speech service's result messages into the live caption
// ("transcript-partial") and finished utterances ("transcript-chunk").

#include <string>
#include <string_view>

#include "desktop/app.h"

namespace listening {

// The final pieces of the current utterance, joined by single blanks.
struct TranscriptAccumulator {
  std::string text;
};

// Handles one text message of the service, in the order received.
void handle_deepgram_message(desktop::App& app, std::string_view message,
                             TranscriptAccumulator& accumulator);

}  // namespace listening
