#include "audio/conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace audio {

namespace {

// The mean of one frame of interleaved samples starting at `start`; a short
// last frame is still divided by the full channel count.
inline float frame_mean(std::span<const float> samples, size_t start, uint32_t channels) {
  if (channels == 2 && start + 1 < samples.size())  // the usual device, without the loop
    return (0.0f + samples[start] + samples[start + 1]) / 2.0f;
  const size_t end = std::min(samples.size(), start + channels);
  float sum = 0.0f;
  for (size_t i = start; i < end; ++i) sum += samples[i];
  return sum / static_cast<float>(channels);
}

// The number of values `n` values at `from_rate` become at `to_rate`, or
// nothing when no sensible length comes of it (a rate of zero).
std::optional<size_t> resampled_length(size_t n, uint32_t from_rate, uint32_t to_rate) {
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const double length = std::round(static_cast<double>(n) * ratio);
  if (!(length > 0) || !std::isfinite(length)) return std::nullopt;
  return static_cast<size_t>(length);
}

// Output value `i` lies between input values `i0` and `i1`, `frac` of the way.
struct Between {
  size_t i0, i1;
  float frac;
};

inline Between between(size_t i, double ratio, size_t n) {
  const double t = static_cast<double>(i) / ratio;
  const auto k = static_cast<uint64_t>(t);  // t is never negative: the cast is its floor
  return {static_cast<size_t>(std::min<uint64_t>(k, n - 1)),
          static_cast<size_t>(std::min<uint64_t>(k + 1, n - 1)),
          static_cast<float>(t - static_cast<double>(k))};
}

inline float interpolate(float v0, float v1, float frac) {
  return (v1 - v0) * frac + v0;
}

inline int16_t to_s16(float s) {
  if (std::isnan(s)) return 0;
  float scaled = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
  scaled = std::clamp(scaled, -32768.0f, 32767.0f);
  return static_cast<int16_t>(scaled);  // toward zero
}

inline void put_le16(uint8_t*& out, int16_t sample) {
  const auto u = static_cast<uint16_t>(sample);
  *out++ = static_cast<uint8_t>(u & 0xff);
  *out++ = static_cast<uint8_t>(u >> 8);
}

}  // namespace

std::vector<float> downmix_to_mono(std::span<const float> samples, uint32_t channels) {
  if (channels < 2) return {samples.begin(), samples.end()};
  std::vector<float> mono;
  mono.reserve((samples.size() + channels - 1) / channels);
  for (size_t start = 0; start < samples.size(); start += channels)
    mono.push_back(frame_mean(samples, start, channels));
  return mono;
}

std::vector<float> resample_linear(std::span<const float> v, uint32_t from_rate, uint32_t to_rate) {
  const size_t n = v.size();
  if (n == 0) return {};
  if (from_rate == to_rate) return {v.begin(), v.end()};
  const auto m = resampled_length(n, from_rate, to_rate);
  if (!m) return {};
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  std::vector<float> out;
  out.reserve(*m);
  for (size_t i = 0; i < *m; ++i) {
    const Between b = between(i, ratio, n);
    out.push_back(interpolate(v[b.i0], v[b.i1], b.frac));
  }
  return out;
}

std::vector<uint8_t> to_pcm16le(std::span<const float> values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  uint8_t* out = bytes.data();
  for (float s : values) put_le16(out, to_s16(s));
  return bytes;
}

uint32_t effective_channels(const platform::AudioFormat& format) {
  return std::max<uint32_t>(1, format.channels);
}

uint32_t bytes_per_sample(const platform::AudioFormat& format) {
  return std::max<uint32_t>(1, format.bits_per_sample / 8u);
}

namespace {

inline float decode16(const uint8_t* b) {
  const auto raw = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  return static_cast<float>(raw) / 32768.0f;
}

inline float decode32(const uint8_t* b) {
  const uint32_t raw = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return std::bit_cast<float>(raw);
}

}  // namespace

float SampleDecoder::sample_at(const uint8_t* b) const {
  if (bits_ == 16) return decode16(b);
  if (bits_ == 32) return decode32(b);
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
  const size_t first = out.size();
  out.resize(first + whole);
  float* to = out.data() + first;
  const uint8_t* from = packet.data();
  // One loop per width: this runs for every sample while listening.
  if (bits_ == 16) {
    for (size_t i = 0; i < whole; ++i) to[i] = decode16(from + i * 2);
  } else if (bits_ == 32) {
    for (size_t i = 0; i < whole; ++i) to[i] = decode32(from + i * 4);
  } else {
    std::fill(to, to + whole, 0.0f);
  }
  pending_.assign(packet.begin() + whole * width_, packet.end());
}

std::vector<uint8_t> packet_to_chunk(std::span<const float> samples,
                                     const platform::AudioFormat& format) {
  // downmix_to_mono, resample_linear and to_pcm16le in one pass, with the
  // same arithmetic: this runs for every packet while listening, and the
  // intermediate vectors cost more than the arithmetic.
  const uint32_t channels = effective_channels(format);
  const size_t n = channels < 2 ? samples.size() : (samples.size() + channels - 1) / channels;
  if (n == 0) return {};
  auto mono = [&](size_t frame) {
    return channels < 2 ? samples[frame] : frame_mean(samples, frame * channels, channels);
  };
  if (format.sample_rate == STT_SAMPLE_RATE) {
    std::vector<uint8_t> bytes(n * 2);
    uint8_t* out = bytes.data();
    for (size_t frame = 0; frame < n; ++frame) put_le16(out, to_s16(mono(frame)));
    return bytes;
  }
  const auto m = resampled_length(n, format.sample_rate, STT_SAMPLE_RATE);
  if (!m) return {};
  const double ratio =
      static_cast<double>(STT_SAMPLE_RATE) / static_cast<double>(format.sample_rate);
  std::vector<uint8_t> bytes(*m * 2);
  uint8_t* out = bytes.data();
  for (size_t i = 0; i < *m; ++i) {
    const Between b = between(i, ratio, n);
    put_le16(out, to_s16(interpolate(mono(b.i0), mono(b.i1), b.frac)));
  }
  return bytes;
}

}  // namespace audio
