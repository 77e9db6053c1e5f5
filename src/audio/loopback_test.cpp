/*
 * Records the output device for a bounded time on a separate thread, keeping every decoded
 * interleaved sample. It then reports the peak, the RMS and the length after conversion to 16 kHz
 * mono. run_loopback_test joins the thread before looking at the outcome, and it gives distinct
 * failures for a thread that cannot start, an exception inside the capture and a device error.
 */
#include "audio/loopback_test.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "audio/conversion.h"

namespace audio {
namespace {

constexpr std::chrono::milliseconds kTestWait{300};
constexpr float kDetectedPeak = 0.0005f;

}  // namespace

base::Result<LoopbackCapture> capture_for(platform::LoopbackAudio& device, uint32_t seconds) {
  seconds = std::clamp<uint32_t>(seconds, 1, 30);
  auto stream = device.open();
  if (!stream) return base::fail(std::move(stream.error()));
  const platform::AudioFormat format = (*stream)->format();
  SampleDecoder decoder(format);
  LoopbackCapture capture{{}, format.sample_rate, format.channels};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The loop ends after the deadline but may run past it by up to one wait of kTestWait.
  while (std::chrono::steady_clock::now() < deadline) {
    auto packet = (*stream)->next_packet(kTestWait);
    if (!packet) return base::fail(std::move(packet.error()));
    if (packet->has_value()) decoder.decode(**packet, capture.samples);
  }
  return capture;
}

std::string loopback_report(const LoopbackCapture& capture) {
  float peak = 0.0f;
  double sum_squares = 0.0;
  for (float s : capture.samples) {
    if (!std::isnan(s)) peak = std::max(peak, std::fabs(s));
    sum_squares += static_cast<double>(s) * static_cast<double>(s);
  }
  const double rms =
      capture.samples.empty() ? 0.0 : std::sqrt(sum_squares / capture.samples.size());
  // Sound counts as detected only when the loudest absolute sample exceeds kDetectedPeak; the RMS
  // plays no part.
  const bool detected = peak > kDetectedPeak;
  auto mono = downmix_to_mono(capture.samples, std::max<uint32_t>(1, capture.channels));
  // The duration uses the length the speech path would produce from the whole capture. For
  // example, 4 s at 48 kHz stereo gives 384000 samples, 192000 frames and 64000 values, which is
  // 4.0 s.
  const size_t m = resample_linear(mono, capture.sample_rate, STT_SAMPLE_RATE).size();
  const float duration = static_cast<float>(m) / 16000.0f;
  return fmt::format(
      "Loopback OK, {} Hz, {} ch → 16 kHz mono: {} samples ({:.1f}s). peak={:.4f} rms={:.4f}. {}",
      capture.sample_rate, capture.channels, m, duration, peak, rms,
      detected ? "System audio detected ✓ (mic NOT used)"
               : "Near-silence, play some audio and retry");
}

base::Result<std::string> run_loopback_test(platform::LoopbackAudio& device, uint32_t seconds) {
  std::optional<base::Result<LoopbackCapture>> outcome;
  try {
    std::thread test([&] {
      try {
        outcome = capture_for(device, seconds);
      } catch (...) {
        outcome.reset();  // a fault inside the capture
      }
    });
    test.join();
  } catch (const std::system_error& e) {
    return base::fail(fmt::format("could not start the audio capture thread: {}", e.what()));
  }
  // outcome stays empty only when the capture threw.
  if (!outcome) return base::fail("audio capture thread panicked");
  if (!*outcome) return base::fail(std::move(outcome->error()));
  return loopback_report(**outcome);
}

base::Result<std::string> audio_loopback_test(platform::LoopbackAudio& device,
                                              std::atomic<bool>& /*listening*/) {
  return run_loopback_test(device, 4);
}

}  // namespace audio
