#pragma once
// The capture thread of a listening session: device packets become speech
// chunks on the session's queue until the listening flag clears.

#include <atomic>
#include <thread>

#include "audio/chunk_queue.h"
#include "desktop/types.h"
#include "platform/loopback_audio.h"

namespace audio {

// How long one wait for a device packet may last; the flag is read between waits.
inline constexpr std::chrono::milliseconds kCaptureWait{200};

// Captures until `listening` is found false (success) or the device fails.
base::Status stream_system_audio(platform::LoopbackAudio& device, AudioChunkProducer& producer,
                                 const std::atomic<bool>& listening);

// The thread body: runs the capture, drops its outcome, then ends the queue.
void audio_stream_thread_main(platform::LoopbackAudio& device, AudioChunkProducer producer,
                              const std::atomic<bool>& listening);

// Owns one capture thread. It is joined when this is destroyed, so clear the
// listening flag first; the thread then ends within one wait.
class CaptureThread {
 public:
  CaptureThread(platform::LoopbackAudio& device, const std::atomic<bool>& listening)
      : device_(device), listening_(listening) {}
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;
  ~CaptureThread() { join(); }

  // Starts the thread with the producer end of a session's queue.
  base::Status start(AudioChunkProducer producer);
  void join();

 private:
  platform::LoopbackAudio& device_;
  const std::atomic<bool>& listening_;
  std::thread thread_;
};

}  // namespace audio
