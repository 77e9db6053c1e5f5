/*
 * Runs a loopback capture on its own thread, decoding each device packet and sending it as a
 * speech chunk to the session's producer. This continues until the shared listening flag clears or
 * the device fails, and the producer is released when capture ends either way.
 */
#include "audio/capture.h"

#include <system_error>

#include "audio/conversion.h"

namespace audio {

base::Status stream_system_audio(platform::LoopbackAudio& device, AudioChunkProducer& producer,
                                 const std::atomic<bool>& listening) {
  auto stream = device.open();
  if (!stream) return base::fail(std::move(stream.error()));
  const platform::AudioFormat format = (*stream)->format();
  SampleDecoder decoder(format);
  std::vector<float> samples;
  while (listening.load()) {
    // A wait that brings no packet yields an empty optional, so the flag is checked again after
    // each wait of kCaptureWait.
    auto packet = (*stream)->next_packet(kCaptureWait);
    if (!packet) return base::fail(std::move(packet.error()));
    if (!packet->has_value() || (*packet)->empty()) continue;
    samples.clear();
    decoder.decode(**packet, samples);
    if (samples.empty()) continue;
    // A full queue drops the chunk, and capture goes on.
    producer.send_audio_chunk(packet_to_chunk(samples, format));
  }
  return {};
}

void audio_stream_thread_main(platform::LoopbackAudio& device, AudioChunkProducer producer,
                              const std::atomic<bool>& listening) {
  // The session sees only the end of the queue; why capture stopped is not its concern.
  (void)stream_system_audio(device, producer, listening);
  producer.release();
}

base::Status CaptureThread::start(AudioChunkProducer producer) {
  try {
    thread_ = std::thread(audio_stream_thread_main, std::ref(device_), std::move(producer),
                          std::cref(listening_));
  } catch (const std::system_error& e) {
    return base::fail(e.what());
  }
  return {};
}

void CaptureThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace audio
