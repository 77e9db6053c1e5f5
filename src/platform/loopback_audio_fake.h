#pragma once
// A scripted output device for unit tests: a fixed format, packets handed out
// in order (each after an optional delay), then silence without packets as a
// device that delivers nothing while idle would behave.

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/loopback_audio.h"

namespace platform {

struct FakePacket {
  std::vector<uint8_t> bytes;
  std::chrono::milliseconds delay{0};  // slept before the packet is handed out
  std::optional<std::string> failure;  // the read fails with this text instead
};

class FakeLoopbackAudio : public LoopbackAudio {
 public:
  AudioFormat format;
  std::optional<std::string> open_failure;
  // Packet bytes to repeat forever once the script is used up (a steady sound).
  std::optional<std::vector<uint8_t>> endless;
  std::chrono::milliseconds endless_interval{10};

  void push(FakePacket packet) {
    std::lock_guard lock(mutex_);
    packets_.push_back(std::move(packet));
  }
  void push_bytes(std::vector<uint8_t> bytes) { push({std::move(bytes), {}, std::nullopt}); }
  void push_failure(std::string text) { push({{}, {}, std::move(text)}); }
  int opens() const { return opens_.load(); }
  int open_streams() const { return open_streams_.load(); }
  int reads() const { return reads_.load(); }

  std::expected<std::unique_ptr<LoopbackStream>, std::string> open() override {
    ++opens_;
    if (open_failure) return std::unexpected(*open_failure);
    return std::make_unique<Stream>(*this);
  }

 private:
  class Stream : public LoopbackStream {
   public:
    explicit Stream(FakeLoopbackAudio& device) : device_(device), format_(device.format) {
      ++device_.open_streams_;
    }
    ~Stream() override { --device_.open_streams_; }
    const AudioFormat& format() const override { return format_; }
    std::expected<std::optional<std::vector<uint8_t>>, std::string> next_packet(
        std::chrono::milliseconds timeout) override {
      ++device_.reads_;
      std::optional<FakePacket> next;
      {
        std::lock_guard lock(device_.mutex_);
        if (!device_.packets_.empty()) {
          next = std::move(device_.packets_.front());
          device_.packets_.pop_front();
        }
      }
      if (!next) {
        if (device_.endless) {
          std::this_thread::sleep_for(std::min(timeout, device_.endless_interval));
          return std::optional<std::vector<uint8_t>>(*device_.endless);
        }
        std::this_thread::sleep_for(timeout);
        return std::optional<std::vector<uint8_t>>();
      }
      if (next->delay.count() > 0) std::this_thread::sleep_for(next->delay);
      if (next->failure) return std::unexpected(*next->failure);
      return std::optional<std::vector<uint8_t>>(std::move(next->bytes));
    }

   private:
    FakeLoopbackAudio& device_;
    AudioFormat format_;
  };

  std::mutex mutex_;
  std::deque<FakePacket> packets_;
  std::atomic<int> opens_{0};
  std::atomic<int> open_streams_{0};
  std::atomic<int> reads_{0};
};

}  // namespace platform
