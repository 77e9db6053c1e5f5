#include "audio/conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace audio {

std::vector<float> downmix_to_mono(std::span<const float> samples, uint32_t channels) {
  if (channels < 2) return {samples.begin(), samples.end()};
  std::vector<float> mono;
  mono.reserve((samples.size() + channels - 1) / channels);
  const auto divisor = static_cast<float>(channels);
  for (size_t start = 0; start < samples.size(); start += channels) {
    size_t end = std::min(samples.size(), start + channels);
    float sum = 0.0f;
    for (size_t i = start; i < end; ++i) sum += samples[i];
    mono.push_back(sum / divisor);
  }
  return mono;
}

std::vector<float> resample_linear(std::span<const float> v, uint32_t from_rate, uint32_t to_rate) {
  const size_t n = v.size();
  if (n == 0) return {};
  if (from_rate == to_rate) return {v.begin(), v.end()};
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double length = std::round(static_cast<double>(n) * ratio);
  // A zero source rate gives an infinite length; nothing sensible can come of it.
  if (!(length > 0) || !std::isfinite(length)) return {};
  const auto m = static_cast<size_t>(length);
  std::vector<float> out;
  out.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(i) / ratio;
    const auto k = static_cast<uint64_t>(std::floor(t));
    const size_t i0 = static_cast<size_t>(std::min<uint64_t>(k, n - 1));
    const size_t i1 = static_cast<size_t>(std::min<uint64_t>(k + 1, n - 1));
    const auto frac = static_cast<float>(t - static_cast<double>(k));
    out.push_back((v[i1] - v[i0]) * frac + v[i0]);
  }
  return out;
}

std::vector<uint8_t> to_pcm16le(std::span<const float> values) {
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 2);
  for (float s : values) {
    int16_t sample = 0;
    if (!std::isnan(s)) {
      float scaled = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
      scaled = std::clamp(scaled, -32768.0f, 32767.0f);
      sample = static_cast<int16_t>(scaled);  // toward zero
    }
    const auto u = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<uint8_t>(u & 0xff));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

uint32_t effective_channels(const platform::AudioFormat& format) {
  return std::max<uint32_t>(1, format.channels);
}

uint32_t bytes_per_sample(const platform::AudioFormat& format) {
  return std::max<uint32_t>(1, format.bits_per_sample / 8u);
}

float SampleDecoder::sample_at(const uint8_t* b) const {
  if (bits_ == 16) {
    const auto raw = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return static_cast<float>(raw) / 32768.0f;
  }
  if (bits_ == 32) {
    const uint32_t raw = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return std::bit_cast<float>(raw);
  }
  return 0.0f;  // widths we do not decode become silence of the right length
}

void SampleDecoder::decode(std::span<const uint8_t> packet, std::vector<float>& out) {
  // First complete the sample left over from the previous packet.
  if (!pending_.empty()) {
    const size_t take = std::min<size_t>(width_ - pending_.size(), packet.size());
    pending_.insert(pending_.end(), packet.begin(), packet.begin() + take);
    packet = packet.subspan(take);
    if (pending_.size() < width_) return;
    out.push_back(sample_at(pending_.data()));
    pending_.clear();
  }
  const size_t whole = packet.size() / width_;
  out.reserve(out.size() + whole);
  for (size_t i = 0; i < whole; ++i) out.push_back(sample_at(packet.data() + i * width_));
  pending_.assign(packet.begin() + whole * width_, packet.end());
}

std::vector<uint8_t> packet_to_chunk(std::span<const float> samples,
                                     const platform::AudioFormat& format) {
  auto mono = downmix_to_mono(samples, effective_channels(format));
  auto resampled = resample_linear(mono, format.sample_rate, STT_SAMPLE_RATE);
  return to_pcm16le(resampled);
}

}  // namespace audio
