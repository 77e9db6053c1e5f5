#pragma once
// The loopback self-test: a few seconds of the output device's sound,
// measured and described in one line, without any session or network.

#include <atomic>
#include <cstdint>
#include <vector>

#include "desktop/types.h"
#include "platform/loopback_audio.h"

namespace audio {

struct LoopbackCapture {
  std::vector<float> samples;  // interleaved, as the device delivered them
  uint32_t sample_rate = 0;
  uint16_t channels = 0;  // as reported, not raised to 1
};

// Records for `seconds` (1 to 30; 0 counts as 1) and returns every sample.
base::Result<LoopbackCapture> capture_for(platform::LoopbackAudio& device, uint32_t seconds);

// The report line for a finished capture.
std::string loopback_report(const LoopbackCapture& capture);

// Captures on a thread of its own and reports.
base::Result<std::string> run_loopback_test(platform::LoopbackAudio& device, uint32_t seconds);

// The command: four seconds. It never touches the listening flag.
base::Result<std::string> audio_loopback_test(platform::LoopbackAudio& device,
                                              std::atomic<bool>& listening);

}  // namespace audio
