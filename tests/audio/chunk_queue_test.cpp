/*
 * Tests AudioChunkQueue with AudioChunkProducer. Covers the bounded capacity that drops the newest
 * chunk, the notify callback fired for each accepted chunk and for the end, the end marker that
 * follows the waiting chunks after release or destruction, and close() on the consumer side, which
 * discards everything.
 */
#include "audio/chunk_queue.h"

#include <gtest/gtest.h>

#include <atomic>

namespace audio {
namespace {

struct QueueFixture : ::testing::Test {
  std::shared_ptr<AudioChunkQueue> queue = std::make_shared<AudioChunkQueue>();
  AudioChunkProducer producer{queue};
  std::atomic<int> wakes{0};
  void SetUp() override {
    // Each notify call is counted, so the tests can compare wakes with the chunks accepted and the
    // releases.
    queue->set_notify([this] { ++wakes; });
  }
};

TEST_F(QueueFixture, FullQueueDropsTheNewChunkNotTheOldest) {
  for (uint8_t i = 0; i < AUDIO_QUEUE_CAPACITY; ++i) EXPECT_TRUE(producer.send_audio_chunk({i}));
  EXPECT_FALSE(producer.send_audio_chunk({200}));
  EXPECT_EQ(queue->size(), AUDIO_QUEUE_CAPACITY);
  EXPECT_EQ(wakes.load(), 64);
  // The oldest chunk survived the overflow: the first one taken is still {0}.
  EXPECT_EQ(queue->try_take()->chunk, AudioChunk{0});
  EXPECT_TRUE(producer.send_audio_chunk({201}));  // a place is free again
  AudioChunk last;
  while (auto t = queue->try_take()) last = *t->chunk;
  EXPECT_EQ(last, AudioChunk{201});
}

TEST_F(QueueFixture, ReleasedProducerEndsAfterTheWaitingChunks) {
  EXPECT_FALSE(queue->ready());
  EXPECT_FALSE(queue->try_take().has_value());
  producer.send_audio_chunk({1});
  producer.send_audio_chunk({});  // an empty chunk is offered like any other
  producer.release();
  // Three wakes: one for each of the two chunks and one for the release.
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_EQ(queue->try_take()->chunk, AudioChunk{1});
  EXPECT_EQ(queue->try_take()->chunk, AudioChunk{});
  auto end = queue->try_take();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->ended);
  // After the end marker has been taken, the queue still reports ready.
  EXPECT_TRUE(queue->ready());
  EXPECT_FALSE(producer.send_audio_chunk({2}));
}

TEST_F(QueueFixture, ClosedConsumerDiscardsAndIsNeverNotifiedAgain) {
  producer.send_audio_chunk({1});
  // close() drops the waiting chunk and refuses later sends. The wake count stays at 1, so neither
  // the refused send nor the release notifies.
  queue->close();
  EXPECT_EQ(queue->size(), 0u);
  EXPECT_FALSE(producer.send_audio_chunk({2}));
  producer.release();
  EXPECT_EQ(wakes.load(), 1);
}

// The producer's destructor ends the queue just as release() does.
TEST(ChunkQueue, DestroyingTheProducerEndsTheQueue) {
  auto queue = std::make_shared<AudioChunkQueue>();
  { AudioChunkProducer producer(queue); }
  EXPECT_TRUE(queue->try_take()->ended);
}

}  // namespace
}  // namespace audio
