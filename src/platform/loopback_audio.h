#pragma once
// Capture of what the default output device plays (never a microphone).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The stream format as the device reports it. `bits_per_sample` is the
// container width: 16 means signed little-endian integers, 32 means IEEE
// single-precision floats; other widths are carried but not decoded.
struct AudioFormat {
  uint32_t sample_rate = 48000;
  uint16_t channels = 2;
  uint16_t bits_per_sample = 32;
};

// One open capture of the output device. Closing (destruction) stops it.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  virtual const AudioFormat& format() const = 0;
  // Waits at most `timeout` for the next device packet of interleaved bytes.
  // Nothing arrived in time: an empty optional. A failed read: an error text.
  virtual std::expected<std::optional<std::vector<uint8_t>>, std::string> next_packet(
      std::chrono::milliseconds timeout) = 0;
};

class LoopbackAudio {
 public:
  virtual ~LoopbackAudio() = default;
  // Opens the loopback of the default output device on the calling thread;
  // the stream is then used on that thread only.
  virtual std::expected<std::unique_ptr<LoopbackStream>, std::string> open() = 0;
};

}  // namespace platform
