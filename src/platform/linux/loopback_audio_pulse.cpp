// Loopback capture through the sound server: a record stream on the monitor
// of the default sink, driven by a private main loop on the capturing thread
// so that every wait is bounded and the caller keeps control between packets.

#include <pulse/pulseaudio.h>

#include <cstring>

#include <fmt/format.h>

#include "platform/linux/backends.h"

namespace platform {
namespace {

constexpr const char* kMonitorSource = "@DEFAULT_MONITOR@";
// One device packet is about this long; short packets keep the speech latency low.
constexpr pa_usec_t kFragmentUsec = 10'000;

// The sound server's message for a code, a blank and the code in hexadecimal.
std::string pulse_error_text(int code) {
  const char* message = pa_strerror(code);
  if (message == nullptr || *message == '\0') return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", message, static_cast<uint32_t>(code));
}

std::string server_failure(int code) {
  return fmt::format("Sound server connection failed: {}", pulse_error_text(code));
}
std::string call_failure(int code) {
  return fmt::format("Sound server returned an error: {}", pulse_error_text(code));
}

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamDeleter {
  void operator()(pa_stream* s) const {
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};

class PulseStream : public LoopbackStream {
 public:
  static std::expected<std::unique_ptr<LoopbackStream>, std::string> open() {
    auto self = std::unique_ptr<PulseStream>(new PulseStream());
    if (auto failure = self->connect()) return std::unexpected(*failure);
    return std::unique_ptr<LoopbackStream>(std::move(self));
  }

  // Members are destroyed stream first, then context, then the loop.
  ~PulseStream() override = default;

  const AudioFormat& format() const override { return format_; }

  std::expected<std::optional<std::vector<uint8_t>>, std::string> next_packet(
      std::chrono::milliseconds timeout) override {
    if (auto packet = take_packet(); !packet || packet->has_value()) return packet;
    // Nothing buffered: wait once for the server, bounded by the timeout.
    if (pa_mainloop_prepare(loop_.get(), static_cast<int>(timeout.count() * 1000)) < 0 ||
        pa_mainloop_poll(loop_.get()) < 0 || pa_mainloop_dispatch(loop_.get()) < 0)
      return std::unexpected(call_failure(pa_context_errno(context_.get())));
    return take_packet();
  }

 private:
  PulseStream() = default;

  std::expected<std::optional<std::vector<uint8_t>>, std::string> take_packet() {
    if (auto failure = check_alive()) return std::unexpected(*failure);
    for (;;) {
      if (pa_stream_readable_size(stream_.get()) == 0) return std::optional<std::vector<uint8_t>>();
      const void* data = nullptr;
      size_t length = 0;
      if (pa_stream_peek(stream_.get(), &data, &length) < 0)
        return std::unexpected(call_failure(pa_context_errno(context_.get())));
      if (length == 0) return std::optional<std::vector<uint8_t>>();
      // A hole in the server's buffer carries no bytes: drop it and look again.
      if (data == nullptr) {
        pa_stream_drop(stream_.get());
        continue;
      }
      const auto* bytes = static_cast<const uint8_t*>(data);
      std::vector<uint8_t> packet(bytes, bytes + length);
      pa_stream_drop(stream_.get());
      return std::optional<std::vector<uint8_t>>(std::move(packet));
    }
  }

  std::optional<std::string> check_alive() {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())) ||
        !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get())))
      return call_failure(pa_context_errno(context_.get()));
    return std::nullopt;
  }

  // Runs the loop until `ready` says yes, or fails with the context's error.
  template <class Ready>
  std::optional<int> iterate_until(Ready ready) {
    for (;;) {
      auto r = ready();
      if (r > 0) return std::nullopt;
      if (r < 0) return pa_context_errno(context_.get());
      if (pa_mainloop_iterate(loop_.get(), 1, nullptr) < 0) return pa_context_errno(context_.get());
    }
  }

  std::optional<std::string> connect() {
    loop_.reset(pa_mainloop_new());
    if (!loop_) return server_failure(PA_ERR_INTERNAL);
    context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "Lumvo"));
    if (!context_) return server_failure(PA_ERR_INTERNAL);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return server_failure(pa_context_errno(context_.get()));
    if (auto code = iterate_until([&] {
          auto state = pa_context_get_state(context_.get());
          if (state == PA_CONTEXT_READY) return 1;
          return PA_CONTEXT_IS_GOOD(state) ? 0 : -1;
        }))
      return server_failure(*code ? *code : PA_ERR_CONNECTIONREFUSED);

    // Float samples at the sink's own rate and channel count: the server
    // converts nothing but the sample type.
    pa_sample_spec wanted{PA_SAMPLE_FLOAT32LE, 48000, 2};
    stream_.reset(pa_stream_new(context_.get(), "Loopback", &wanted, nullptr));
    if (!stream_) return call_failure(pa_context_errno(context_.get()));
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: server default
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &wanted));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_FIX_RATE | PA_STREAM_FIX_CHANNELS |
                                                PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_.get(), kMonitorSource, &attr, flags) < 0)
      return call_failure(pa_context_errno(context_.get()));
    if (auto code = iterate_until([&] {
          auto state = pa_stream_get_state(stream_.get());
          if (state == PA_STREAM_READY) return 1;
          return PA_STREAM_IS_GOOD(state) ? 0 : -1;
        }))
      return call_failure(*code ? *code : PA_ERR_NOENTITY);

    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_.get());
    if (spec == nullptr || spec->format != PA_SAMPLE_FLOAT32LE || !pa_sample_spec_valid(spec))
      return std::string("Could not find a compatible format");
    format_ = AudioFormat{spec->rate, spec->channels, 32};
    return std::nullopt;
  }

  std::unique_ptr<pa_mainloop, MainloopDeleter> loop_;
  std::unique_ptr<pa_context, ContextDeleter> context_;
  std::unique_ptr<pa_stream, StreamDeleter> stream_;
  AudioFormat format_;
};

class PulseLoopbackAudio : public LoopbackAudio {
 public:
  std::expected<std::unique_ptr<LoopbackStream>, std::string> open() override {
    return PulseStream::open();
  }
};

}  // namespace

std::shared_ptr<LoopbackAudio> pulse_loopback_audio() {
  return std::make_shared<PulseLoopbackAudio>();
}

}  // namespace platform
