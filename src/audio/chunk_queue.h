#pragma once
// The bounded hand-over of speech chunks from the capture thread to the
// session: the producer never waits, the consumer is woken through a callback
// so that it can wait on the queue and the network at once.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace audio {

inline constexpr size_t AUDIO_QUEUE_CAPACITY = 64;

// 16 kHz mono 16-bit little-endian PCM made from one device packet.
using AudioChunk = std::vector<uint8_t>;

class AudioChunkQueue;

// The capture thread's end. Destroying it (or release()) ends the queue.
class AudioChunkProducer {
 public:
  AudioChunkProducer() = default;
  explicit AudioChunkProducer(std::shared_ptr<AudioChunkQueue> queue) : queue_(std::move(queue)) {}
  AudioChunkProducer(AudioChunkProducer&&) = default;
  AudioChunkProducer& operator=(AudioChunkProducer&& other) noexcept;
  ~AudioChunkProducer() { release(); }

  // Offers a chunk without waiting; a full or abandoned queue drops it.
  // True when the chunk was taken.
  bool send_audio_chunk(AudioChunk chunk);
  void release();

 private:
  std::shared_ptr<AudioChunkQueue> queue_;
};

class AudioChunkQueue {
 public:
  explicit AudioChunkQueue(size_t capacity = AUDIO_QUEUE_CAPACITY) : capacity_(capacity) {}

  struct Taken {
    std::optional<AudioChunk> chunk;  // none and `ended`: the producer is gone
    bool ended = false;
  };

  // What the consumer can take now: a chunk, the end, or nothing yet.
  std::optional<Taken> try_take();
  // True when try_take() would give a chunk or the end.
  bool ready() const;
  // Called on the producer's thread, under the queue's lock, after each chunk
  // and at the end; it must only hand the wake-up on (never call back into
  // the queue). close() clears it.
  void set_notify(std::function<void()> notify);
  // The consumer is gone: waiting chunks are dropped, later offers discarded.
  void close();

  size_t size() const;

 private:
  friend class AudioChunkProducer;
  bool offer(AudioChunk&& chunk);
  void producer_done();

  mutable std::mutex mutex_;
  std::deque<AudioChunk> chunks_;
  size_t capacity_;
  bool producer_gone_ = false;
  bool consumer_gone_ = false;
  std::function<void()> notify_;
};

}  // namespace audio
