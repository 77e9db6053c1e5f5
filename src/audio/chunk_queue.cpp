/*
 * A mutex-guarded deque shared by one producer handle and the consumer. The producer's end and the
 * consumer's close() each set a flag that stops further offers, and notify fires after each
 * accepted chunk and once at the end.
 */
#include "audio/chunk_queue.h"

namespace audio {

AudioChunkProducer& AudioChunkProducer::operator=(AudioChunkProducer&& other) noexcept {
  if (this != &other) {
    // The queue held before gets its end before it is replaced.
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

bool AudioChunkProducer::send_audio_chunk(AudioChunk chunk) {
  return queue_ && queue_->offer(std::move(chunk));
}

void AudioChunkProducer::release() {
  // Moving out empties queue_, so later calls and the destructor do nothing.
  if (auto queue = std::move(queue_)) queue->producer_done();
}

// The notification runs under the lock, so that once close() has returned no
// notification of this queue is running or will run.
bool AudioChunkQueue::offer(AudioChunk&& chunk) {
  std::lock_guard lock(mutex_);
  // A full queue refuses rather than waits; at the default capacity of 64, a 65th chunk with none
  // taken is refused.
  if (consumer_gone_ || producer_gone_ || chunks_.size() >= capacity_) return false;
  chunks_.push_back(std::move(chunk));
  if (notify_) notify_();
  return true;
}

void AudioChunkQueue::producer_done() {
  std::lock_guard lock(mutex_);
  if (producer_gone_) return;
  producer_gone_ = true;
  if (notify_) notify_();
}

std::optional<AudioChunkQueue::Taken> AudioChunkQueue::try_take() {
  std::lock_guard lock(mutex_);
  if (!chunks_.empty()) {
    Taken taken{std::move(chunks_.front()), false};
    chunks_.pop_front();
    return taken;
  }
  // All waiting chunks are handed out before the end is reported.
  if (producer_gone_) return Taken{std::nullopt, true};
  return std::nullopt;
}

bool AudioChunkQueue::ready() const {
  std::lock_guard lock(mutex_);
  return !chunks_.empty() || producer_gone_;
}

void AudioChunkQueue::set_notify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

void AudioChunkQueue::close() {
  std::lock_guard lock(mutex_);
  consumer_gone_ = true;
  chunks_.clear();
  notify_ = nullptr;
}

size_t AudioChunkQueue::size() const {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

}  // namespace audio
