#pragma once
// One live-transcription session: websocket up, audio chunks out as binary
// frames, result messages in as captions and utterances, until listening is
// switched off, the service or the network ends it, or the audio side ends.

#include <atomic>
#include <functional>
#include <string>

#include "audio/chunk_queue.h"
#include "desktop/app.h"

namespace listening {

// Starts the capture that feeds the session's queue (on a thread of its own).
using AudioStarter = std::function<base::Status(audio::AudioChunkProducer)>;

inline constexpr std::string_view kCloseStream = R"({"type":"CloseStream"})";

// Fails only while opening: an invalid request, "invalid Deepgram key",
// "Deepgram connect failed: {}", or an audio side that cannot start.
// Everything after the connection is open ends as success.
base::Status run_deepgram_session(desktop::App& app, const std::string& key,
                                  const std::string& model, const AudioStarter& start_audio,
                                  const std::atomic<bool>& listening);

}  // namespace listening
