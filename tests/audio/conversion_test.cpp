/*
 * Tests each audio conversion step separately. SampleDecoder turns device bytes into floats,
 * downmix_to_mono averages frames, resample_linear changes the rate, and to_pcm16le produces
 * little-endian 16-bit output. A final test checks that packet_to_chunk, which does all of these
 * in one pass, gives exactly the same bytes as running the separate steps one after another.
 */
#include "audio/conversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace audio {
namespace {

// Pairs bytes into little-endian int16 values; a trailing odd byte is ignored.
std::vector<int16_t> samples_of(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

std::vector<uint8_t> float_bytes(const std::vector<float>& values) {
  std::vector<uint8_t> out;
  for (float v : values) {
    auto u = std::bit_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(u >> (8 * k)));
  }
  return out;
}

TEST(ToPcm16, ClampsScalesAndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Samples are scaled by 32767 and truncated toward zero, so 0.5 gives 16383. Values beyond ±1
  // and infinities clamp to ±32767, never -32768, and NaN gives 0.
  EXPECT_EQ(
      samples_of(to_pcm16le({{1.0f, -1.0f, 1.5f, -2.0f, nan, 0.5f, -0.5f, 0.0f, inf, -inf}})),
      (std::vector<int16_t>{32767, -32767, 32767, -32767, 0, 16383, -16383, 0, 32767, -32767}));
  // -1 gives -32767, which is 0x8001, written low byte first.
  EXPECT_EQ(to_pcm16le({{-1.0f}}), (std::vector<uint8_t>{0x01, 0x80}));  // little-endian
}

struct DecodeCase {
  const char* name;
  uint16_t bits;
  std::vector<uint8_t> bytes;
  std::vector<float> samples;
  // The number of bytes of an incomplete last sample that the decoder keeps for the next packet.
  size_t pending;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, DeviceBytesBecomeFloats) {
  const auto& c = GetParam();
  // Only the bit width affects decoding; the rate and the channel count are fixed.
  SampleDecoder decoder({48000, 2, c.bits});
  std::vector<float> out;
  decoder.decode(c.bytes, out);
  EXPECT_EQ(out, c.samples);
  EXPECT_EQ(decoder.pending_bytes(), c.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, Decode,
    ::testing::Values(DecodeCase{"int16_extremes",
                                 16,
                                 {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00},
                                 {-1.0f, 32767.0f / 32768.0f, 0.0f},
                                 0},
                      DecodeCase{"int16_odd_byte_waits", 16, {0x00, 0x40, 0x01}, {0.5f}, 1},
                      DecodeCase{"float32", 32, float_bytes({0.25f, -1.5f}), {0.25f, -1.5f}, 0},
                      DecodeCase{"float32_partial", 32, {0, 0, 0x80, 0x3F, 0, 0}, {1.0f}, 2},
                      DecodeCase{"int24_is_silence", 24, {1, 2, 3, 4, 5, 6, 7}, {0.0f, 0.0f}, 1},
                      DecodeCase{"below_8_bits_is_one_byte", 4, {9, 9, 9}, {0.0f, 0.0f, 0.0f}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, SampleSplitAcrossPacketsIsCompletedByTheNext) {
  SampleDecoder decoder({48000, 1, 32});
  auto bytes = float_bytes({0.75f, -0.25f});
  std::vector<float> out;
  // The bytes arrive in pieces of 3, 2 and 3. The first piece is held back, the second completes
  // 0.75 with one byte left over, and the third completes -0.25.
  decoder.decode(std::span(bytes).subspan(0, 3), out);
  EXPECT_TRUE(out.empty());
  decoder.decode(std::span(bytes).subspan(3, 2), out);
  decoder.decode(std::span(bytes).subspan(5), out);
  EXPECT_EQ(out, (std::vector<float>{0.75f, -0.25f}));
  EXPECT_EQ(decoder.pending_bytes(), 0u);
}

TEST(Downmix, AveragesRunsAndDividesShortLastRunByAllChannels) {
  // Stereo {0.2, 0.4, 0.6}: the full frame averages to 0.3. The short last frame is 0.6 divided by
  // both channels, also 0.3. With 1 or 0 channels the input passes through, and 3 channels over 6
  // samples give 2 values.
  EXPECT_EQ(downmix_to_mono({{0.2f, 0.4f, 0.6f}}, 2).size(), 2u);
  EXPECT_FLOAT_EQ(downmix_to_mono({{0.2f, 0.4f, 0.6f}}, 2)[0], 0.3f);
  EXPECT_FLOAT_EQ(downmix_to_mono({{0.2f, 0.4f, 0.6f}}, 2)[1], 0.3f);
  EXPECT_EQ(downmix_to_mono({{1.0f, 2.0f}}, 1), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(downmix_to_mono({{1.0f, 2.0f}}, 0), (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(downmix_to_mono({{0.6f, 0.0f, 0.0f, 0.3f, 0.3f, 0.3f}}, 3).size(), 2u);
  EXPECT_TRUE(downmix_to_mono({}, 2).empty());
}

struct ResampleCase {
  size_t n;
  uint32_t from, to;
  // n is the input length and m the expected output length; the cases below show m as n·to/from,
  // with a zero rate giving an empty result.
  size_t m;
};

class ResampleLength : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleLength, RoundsHalvesAway) {
  std::vector<float> v(GetParam().n, 0.5f);
  EXPECT_EQ(resample_linear(v, GetParam().from, GetParam().to).size(), GetParam().m);
}

// Examples: 441 at 44.1 kHz gives 441·16000/44100 = 160. 3 at 48 kHz gives 1, while 1 at 48 kHz
// gives 0.33, which becomes 0. 1 at 8 kHz gives 2. Equal rates keep the length.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResampleLength,
    ::testing::Values(ResampleCase{441, 44100, 16000, 160}, ResampleCase{480, 48000, 16000, 160},
                      ResampleCase{1, 48000, 16000, 0}, ResampleCase{3, 48000, 16000, 1},
                      ResampleCase{1, 8000, 16000, 2}, ResampleCase{0, 48000, 16000, 0},
                      ResampleCase{7, 16000, 16000, 7}, ResampleCase{10, 0, 16000, 0},
                      ResampleCase{10, 48000, 0, 0}, ResampleCase{44100, 44100, 16000, 16000}));

TEST(Resample, InterpolatesWithinOnePacket) {
  // 8 kHz → 16 kHz: each output between two inputs is their mean; the end repeats.
  auto out = resample_linear({{0.0f, 1.0f, 0.0f}}, 8000, 16000);
  EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f}));
  // 48 kHz → 16 kHz takes every third input, starting with the first.
  out = resample_linear({{0.1f, 9.0f, 9.0f, 0.2f, 9.0f, 9.0f}}, 48000, 16000);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f}));
}

struct ChunkCase {
  const char* name;
  platform::AudioFormat format;
  size_t samples;
  size_t chunk_bytes;
};

class PacketToChunk : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(PacketToChunk, TenMillisecondsGive320Bytes) {
  std::vector<float> samples(GetParam().samples, 0.25f);
  auto chunk = packet_to_chunk(samples, GetParam().format);
  EXPECT_EQ(chunk.size(), GetParam().chunk_bytes);
  // 0.25 times 32767 is 8191.75, truncated to 8191.
  for (int16_t s : samples_of(chunk)) EXPECT_EQ(s, 8191);
}

// Each case is 10 ms of input, and each gives 160 samples of 16 kHz mono, 320 bytes. For example,
// 882 samples at 44.1 kHz stereo are 441 frames. Zero channels are treated as mono. A single 48
// kHz frame resamples to nothing.
INSTANTIATE_TEST_SUITE_P(
    Formats, PacketToChunk,
    ::testing::Values(ChunkCase{"stereo_48k", {48000, 2, 32}, 960, 320},
                      ChunkCase{"mono_48k", {48000, 1, 32}, 480, 320},
                      ChunkCase{"stereo_44k1", {44100, 2, 16}, 882, 320},
                      ChunkCase{"surround_48k", {48000, 6, 32}, 2880, 320},
                      ChunkCase{"zero_channels_as_mono", {16000, 0, 16}, 160, 320},
                      ChunkCase{"single_frame_48k_is_empty", {48000, 2, 32}, 2, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// packet_to_chunk does the three steps in one pass: byte for byte what they
// give one after the other, for every format a device may report.
TEST(PacketToChunk, OnePassGivesWhatTheThreeStepsGive) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> ramp;
  // 2883 is odd, so stereo input ends in a short frame; it is also divisible by 3. The values
  // repeat every 97 samples and run from -1 up to 1.
  for (int i = 0; i < 2883; ++i) ramp.push_back(static_cast<float>(i % 97) / 48.0f - 1.0f);
  const std::vector<std::vector<float>> packets = {
      ramp,
      {0.3f, nan, -inf, 2.0f, 0.7f},  // odd length: a short last frame for two channels and more
      {0.25f},
      {},
  };
  // The formats include zero channels and a zero sample rate, so the edge cases of both paths are
  // compared as well.
  const platform::AudioFormat formats[] = {
      {48000, 2, 32}, {44100, 2, 16}, {16000, 2, 16}, {8000, 1, 16},
      {48000, 6, 32}, {96000, 3, 32}, {16000, 0, 16}, {0, 2, 32},
  };
  for (const auto& format : formats)
    for (const auto& samples : packets) {
      const auto steps =
          to_pcm16le(resample_linear(downmix_to_mono(samples, effective_channels(format)),
                                     format.sample_rate, STT_SAMPLE_RATE));
      EXPECT_EQ(packet_to_chunk(samples, format), steps)
          << format.sample_rate << " Hz, " << format.channels << " channels, " << samples.size()
          << " samples";
    }
}

}  // namespace
}  // namespace audio
