/*
 * Tests stream_system_audio and CaptureThread against a scripted fake loopback device. Bytes are
 * pushed as packets, and a helper thread clears the listening flag once the device has been read
 * past the scripted packets. The producer's queue is then drained and the chunks are checked for
 * count, length and value. Other tests check that open and read failures come back as their own
 * text, that the thread always ends the queue, and that a full queue does not hold up reading.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <bit>

#include "platform/loopback_audio_fake.h"

namespace audio {
namespace {

using namespace std::chrono_literals;

// Writes `samples` copies of `value` as 32-bit IEEE floats, lowest byte first, the layout of a
// 32-bit float device.
std::vector<uint8_t> float_packet(size_t samples, float value) {
  std::vector<uint8_t> out;
  auto u = std::bit_cast<uint32_t>(value);
  for (size_t i = 0; i < samples; ++i)
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(u >> (8 * k)));
  return out;
}

// Stops at the end marker without keeping it, so only real chunks are returned; an empty queue
// also stops the loop.
std::vector<AudioChunk> drain(AudioChunkQueue& queue) {
  std::vector<AudioChunk> out;
  while (auto t = queue.try_take()) {
    if (t->ended) break;
    out.push_back(std::move(*t->chunk));
  }
  return out;
}

struct CaptureFixture : ::testing::Test {
  platform::FakeLoopbackAudio device;
  std::shared_ptr<AudioChunkQueue> queue = std::make_shared<AudioChunkQueue>();
  std::atomic<bool> listening{true};

  // Clears the flag once the scripted packets have been read.
  std::thread stop_after_reads(int reads) {
    // The loop ends at reads() == reads + 1: one poll past the last scripted packet, so all of
    // them have been read before the flag clears.
    return std::thread([this, reads] {
      while (device.reads() <= reads) std::this_thread::sleep_for(1ms);
      listening = false;
    });
  }
};

TEST_F(CaptureFixture, EachPacketBecomesOneChunkUntilTheFlagClears) {
  device.format = {48000, 2, 32};
  // 960 samples at 48 kHz stereo are 480 frames, which become 160 mono values at 16 kHz and so the
  // 320 bytes checked below.
  device.push_bytes(float_packet(960, 0.5f));  // 10 ms of stereo
  // Packets are converted on their own: 5 samples give 3 mono values (the odd
  // one halved) and so one value at 16 kHz; a lone frame leaves none.
  device.push_bytes(float_packet(5, 0.5f));
  // Two samples make one stereo frame and one mono value, and 48 kHz to 16 kHz turns one value
  // into none, giving the empty chunk checked below.
  device.push_bytes(float_packet(2, 0.5f));
  device.push_bytes({0x00, 0x00});  // half a sample: nothing decoded, nothing sent
  auto stopper = stop_after_reads(4);
  AudioChunkProducer producer(queue);
  auto result = stream_system_audio(device, producer, listening);
  stopper.join();
  EXPECT_TRUE(result);
  auto chunks = drain(*queue);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 320u);
  // 0.5 times 32767 truncates to 16383, read here little-endian from the first two bytes.
  EXPECT_EQ(chunks[0][0] | (chunks[0][1] << 8), 16383);
  EXPECT_EQ(chunks[1].size(), 2u);
  EXPECT_EQ(chunks[2].size(), 0u);  // an empty chunk is still offered
  EXPECT_EQ(device.open_streams(), 0) << "the device is closed at the end";
}

// 30 bytes of 24-bit samples are 10 mono samples, already at 16 kHz, so the result is 10 zero
// values, that is 20 zero bytes.
TEST_F(CaptureFixture, Int24DeviceGivesSilenceOfTheRightLength) {
  device.format = {16000, 1, 24};
  device.push_bytes(std::vector<uint8_t>(30, 0x7f));
  auto stopper = stop_after_reads(1);
  AudioChunkProducer producer(queue);
  EXPECT_TRUE(stream_system_audio(device, producer, listening));
  stopper.join();
  auto chunks = drain(*queue);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], AudioChunk(20, 0));
}

// First the open fails; then, with the open allowed, a read fails after one good packet. Both
// failures return the device's text unchanged.
TEST_F(CaptureFixture, FailuresEndTheCaptureWithTheirText) {
  device.open_failure = "Sound server connection failed: Connection refused (0x00000006)";
  AudioChunkProducer producer(queue);
  auto r = stream_system_audio(device, producer, listening);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *device.open_failure);

  device.open_failure.reset();
  device.push_bytes(float_packet(960, 0.1f));
  device.push_failure("Sound server returned an error: Bad state (0x0000000F)");
  r = stream_system_audio(device, producer, listening);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Sound server returned an error: Bad state (0x0000000F)");
  EXPECT_EQ(device.open_streams(), 0);
}

// Nothing is scripted, so reads deliver no audio. Waiting for two reads shows the capture is
// polling while the queue stays empty.
TEST_F(CaptureFixture, ThreadEndsTheQueueAfterClearingTheFlagInSilence) {
  device.format = {48000, 2, 32};
  CaptureThread thread(device, listening);
  ASSERT_TRUE(thread.start(AudioChunkProducer(queue)));
  while (device.reads() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(queue->ready());
  listening = false;
  thread.join();
  EXPECT_TRUE(queue->try_take()->ended);
}

// The open fails at once, yet the thread still puts the end marker on the queue.
TEST_F(CaptureFixture, ThreadEndsTheQueueWhenTheDeviceFails) {
  device.open_failure = "no device";
  CaptureThread thread(device, listening);
  ASSERT_TRUE(thread.start(AudioChunkProducer(queue)));
  thread.join();
  EXPECT_TRUE(listening.load()) << "the capture never touches the flag";
  EXPECT_TRUE(queue->try_take()->ended);
}

// The packets arrive without pause and nothing is taken from the queue. Reads must still reach 201
// for the stopper to clear the flag, so a full queue drops chunks instead of blocking, and it ends
// at exactly its capacity.
TEST_F(CaptureFixture, FullQueueNeverHoldsUpTheDevice) {
  device.format = {16000, 1, 16};
  device.endless = std::vector<uint8_t>(320, 0);
  device.endless_interval = 0ms;
  auto stopper = stop_after_reads(200);
  AudioChunkProducer producer(queue);
  EXPECT_TRUE(stream_system_audio(device, producer, listening));
  stopper.join();
  EXPECT_EQ(queue->size(), AUDIO_QUEUE_CAPACITY);
}

}  // namespace
}  // namespace audio
