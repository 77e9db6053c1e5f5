/*
 * Tests the loopback self-test. loopback_report turns a capture into one line with the device rate
 * and channel count, the converted sample count and duration, the peak and RMS to four decimals,
 * and a verdict of sound or silence. capture_for and the test runners are exercised on fake
 * devices, checking the minimum capture time, failure texts, and an exception thrown inside the
 * capture thread.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "audio/loopback_test.h"
#include "platform/loopback_audio_fake.h"

namespace audio {
namespace {

using namespace std::chrono_literals;

struct ReportCase {
  const char* name;
  LoopbackCapture capture;
  std::string report;
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, DescribesTheCapture) {
  EXPECT_EQ(loopback_report(GetParam().capture), GetParam().report);
}

// The two verdicts that end a report, chosen from the peak.
const std::string kSilence = "Near-silence, play some audio and retry";
const std::string kDetected = "System audio detected ✓ (mic NOT used)";

// `samples` is the interleaved count across all channels, not a number of frames.
LoopbackCapture steady(size_t samples, float value, uint32_t rate = 48000, uint16_t channels = 2) {
  return {std::vector<float>(samples, value), rate, channels};
}

// Traced cases: 48000·2·4 interleaved samples become 64000 samples at 16 kHz, 4.0 s, and -0.5 is
// reported as peak 0.5000. A peak of exactly 0.0005 is still silence, and its RMS is
// sqrt(0.0005²/2) ≈ 0.00035, printed 0.0004. A peak of 0.00049999 prints as 0.0005 but is judged
// unrounded. Zero channels are printed as 0 while the samples count as mono.
INSTANTIATE_TEST_SUITE_P(
    Captures, Report,
    ::testing::Values(
        ReportCase{"four_seconds_of_sound", steady(48000 * 2 * 4, -0.5f),
                   "Loopback OK, 48000 Hz, 2 ch → 16 kHz mono: 64000 samples (4.0s). peak=0.5000 "
                   "rms=0.5000. " +
                       kDetected},
        ReportCase{"no_packets",
                   {{}, 48000, 2},
                   "Loopback OK, 48000 Hz, 2 ch → 16 kHz mono: 0 samples (0.0s). peak=0.0000 "
                   "rms=0.0000. " +
                       kSilence},
        ReportCase{"digital_silence", steady(4410, 0.0f, 44100, 1),
                   "Loopback OK, 44100 Hz, 1 ch → 16 kHz mono: 1600 samples (0.1s). peak=0.0000 "
                   "rms=0.0000. " +
                       kSilence},
        ReportCase{"peak_at_threshold_is_silence",
                   {{0.0005f, 0.0f}, 16000, 1},
                   "Loopback OK, 16000 Hz, 1 ch → 16 kHz mono: 2 samples (0.0s). peak=0.0005 "
                   "rms=0.0004. " +
                       kSilence},
        ReportCase{"peak_just_below_is_written_rounded",
                   {{0.00049999f}, 16000, 1},
                   "Loopback OK, 16000 Hz, 1 ch → 16 kHz mono: 1 samples (0.0s). peak=0.0005 "
                   "rms=0.0005. " +
                       kSilence},
        ReportCase{"zero_channels_reported_as_is",
                   {{0.25f, -0.25f}, 16000, 0},
                   "Loopback OK, 16000 Hz, 0 ch → 16 kHz mono: 2 samples (0.0s). peak=0.2500 "
                   "rms=0.2500. " +
                       kDetected}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Report, NanSamplesAreSkippedForThePeak) {
  // The NaN sample is skipped when the peak is taken, so 0.01 is the peak.
  LoopbackCapture c{{std::numeric_limits<float>::quiet_NaN(), 0.01f}, 16000, 1};
  EXPECT_NE(loopback_report(c).find("peak=0.0100"), std::string::npos) << loopback_report(c);
}

TEST(LoopbackTest, CapturesForAtLeastOneSecondWhenAskedForZero) {
  platform::FakeLoopbackAudio device;
  device.format = {48000, 2, 32};
  device.endless = std::vector<uint8_t>(8 * 480, 0);  // 10 ms of float stereo silence
  const auto start = std::chrono::steady_clock::now();
  // A request for zero seconds still captures for at least one second.
  auto capture = capture_for(device, 0);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(capture->sample_rate, 48000u);
  EXPECT_EQ(capture->channels, 2);
  EXPECT_FALSE(capture->samples.empty());
  // The capture keeps the device's own rate and channel count and unconverted samples. The fake
  // delivers whole 480-frame stereo packets, so the length is a multiple of 960.
  EXPECT_EQ(capture->samples.size() % 960, 0u);
}

// The open failure comes back through audio_loopback_test and the read failure through
// run_loopback_test, each as the device's text. The listening flag stays false throughout.
TEST(LoopbackTest, FailuresAreReportedAsTheirText) {
  platform::FakeLoopbackAudio device;
  device.open_failure = "Sound server connection failed: Connection refused (0x00000006)";
  std::atomic<bool> listening{false};
  auto r = audio_loopback_test(device, listening);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *device.open_failure);

  device.open_failure.reset();
  device.push_failure("Sound server returned an error: Bad state (0x0000000F)");
  r = run_loopback_test(device, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Sound server returned an error: Bad state (0x0000000F)");
  EXPECT_FALSE(listening.load());
}

// A device whose read faults inside the test thread.
class FaultingDevice : public platform::LoopbackAudio {
 public:
  std::expected<std::unique_ptr<platform::LoopbackStream>, std::string> open() override {
    struct Faulting : platform::LoopbackStream {
      platform::AudioFormat f;
      const platform::AudioFormat& format() const override { return f; }
      std::expected<std::optional<std::vector<uint8_t>>, std::string> next_packet(
          std::chrono::milliseconds) override {
        throw std::runtime_error("device fault");
      }
    };
    return std::make_unique<Faulting>();
  }
};

TEST(LoopbackTest, FaultInsideTheThreadIsReported) {
  FaultingDevice device;
  auto r = run_loopback_test(device, 1);
  ASSERT_FALSE(r);
  // The exception does not escape the thread; it comes back as this fixed text.
  EXPECT_EQ(r.error(), "audio capture thread panicked");
}

}  // namespace
}  // namespace audio
