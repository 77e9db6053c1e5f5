#pragma once
// Capture of what the default output device plays (never a microphone).

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace platform {

struct AudioFormat {
  uint32_t sample_rate = 48000;
  uint16_t channels = 2;
  bool is_float = true;  // 32-bit float when true, 16-bit signed otherwise
};

class LoopbackAudio {
 public:
  // One packet of interleaved samples in `format`; return false to stop.
  using PacketHandler = std::function<bool(std::span<const uint8_t> bytes)>;
  virtual ~LoopbackAudio() = default;
  virtual std::expected<AudioFormat, std::string> open() = 0;
  // Blocks, delivering packets until the handler returns false or a failure.
  virtual std::expected<void, std::string> run(PacketHandler on_packet) = 0;
};

}  // namespace platform
