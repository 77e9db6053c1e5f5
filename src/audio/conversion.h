#pragma once
// Turning device samples into the speech service's format: 16 kHz, one
// channel, 16-bit signed little-endian PCM.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/loopback_audio.h"

namespace audio {

inline constexpr uint32_t STT_SAMPLE_RATE = 16000;

// Averages each run of `channels` interleaved samples into one value; a short
// last run is still divided by the full channel count.
std::vector<float> downmix_to_mono(std::span<const float> samples, uint32_t channels);

// Linear interpolation from one rate to another, on one packet alone: the
// first output value is the first input value.
std::vector<float> resample_linear(std::span<const float> v, uint32_t from_rate, uint32_t to_rate);

// Clamps each value to [-1, 1] and scales it by 32767 into little-endian bytes.
std::vector<uint8_t> to_pcm16le(std::span<const float> values);

// Channel count and bytes per sample as the decoding uses them (never 0).
uint32_t effective_channels(const platform::AudioFormat& format);
uint32_t bytes_per_sample(const platform::AudioFormat& format);

// Decodes device bytes into float samples. Bytes of a sample that is not yet
// complete wait for the next packet.
class SampleDecoder {
 public:
  explicit SampleDecoder(const platform::AudioFormat& format)
      : bits_(format.bits_per_sample), width_(bytes_per_sample(format)) {}

  // Appends the packet and every now complete sample to `out`.
  void decode(std::span<const uint8_t> packet, std::vector<float>& out);
  size_t pending_bytes() const { return pending_.size(); }

 private:
  float sample_at(const uint8_t* bytes) const;

  uint16_t bits_;
  uint32_t width_;
  std::vector<uint8_t> pending_;  // fewer than one sample's bytes
};

// One packet's samples as one speech chunk: mono, resampled, 16-bit.
std::vector<uint8_t> packet_to_chunk(std::span<const float> samples,
                                     const platform::AudioFormat& format);

}  // namespace audio
