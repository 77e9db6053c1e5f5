// What the session puts on the wire, frame by frame: a peer that completes
// the upgrade and then reads the raw frame headers itself, so that a message
// split into several frames shows as such.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "desktop/testing/fake_app.h"
#include "listening/listen_request.h"
#include "listening/session.h"

namespace listening {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// One frame header as read off the wire: the FIN bit, the four-bit opcode, and the payload length
// after any extended length is decoded.
struct Frame {
  bool fin = false;
  int opcode = -1;
  uint64_t length = 0;
};

// Serves one client on 127.0.0.1 and records every frame it sends until its
// close frame.
class FrameRecorder {
 public:
  // Binding port 0 lets the system choose a free port, which is read back before the serving
  // thread starts.
  FrameRecorder() : acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~FrameRecorder() {
    // A client of our own ends a wait for one that never came.
    if (!accepted_.load()) {
      boost::system::error_code ignored;
      tcp::socket wake(io_);
      wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ignored);
    }
    // serve returns at the close frame, on any read error, or right after the wake-up client is
    // accepted.
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  // Runs the predicate under the lock each time a frame is pushed, for at most 20 s.
  bool wait_for(const std::function<bool(const std::vector<Frame>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return done(frames_); });
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  // The upgrade and handshake go through beast; after that, frames are parsed by hand from the
  // underlying socket.
  void serve() {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    // Set before checking for errors, so that once accept has returned the destructor never sends
    // a wake-up client.
    accepted_ = true;
    if (ec) return;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::http::read(socket, buffer, request, ec);
    if (ec) return;
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(request, ec);
    if (ec) return;
    auto& raw = ws.next_layer();
    for (;;) {
      uint8_t head[2];
      if (net::read(raw, net::buffer(head), ec) != 2) return;
      // Byte 0 holds FIN in its top bit and the opcode in its low four bits. The low seven bits of
      // byte 1 are the length, where 126 and 127 mean a 2-byte or 8-byte length follows.
      Frame frame{(head[0] & 0x80) != 0, head[0] & 0x0f, head[1] & 0x7fu};
      const size_t extended = frame.length == 126 ? 2 : frame.length == 127 ? 8 : 0;
      if (extended != 0) {
        uint8_t bytes[8];
        if (net::read(raw, net::buffer(bytes, extended), ec) != extended) return;
        frame.length = 0;
        // Big-endian: for a 16000-byte payload the bytes 0x3E 0x80 give (0x3E << 8) | 0x80 =
        // 16000.
        for (size_t i = 0; i < extended; ++i) frame.length = (frame.length << 8) | bytes[i];
      }
      // Client frames carry a four-byte masking key when bit 7 of byte 1 is set. It is read and
      // discarded along with the payload, whose content is never checked.
      const size_t mask = (head[1] & 0x80) ? 4 : 0;
      std::vector<uint8_t> rest(mask + frame.length);
      if (net::read(raw, net::buffer(rest), ec) != rest.size()) return;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
      }
      changed_.notify_all();
      if (frame.opcode == 8) return;  // closing the socket answers the close
    }
  }

  net::io_context io_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  // Atomic because the destructor reads it on another thread.
  std::atomic<bool> accepted_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
};

TEST(WireFrames, EachAudioChunkGoesUpAsOneFrameWhateverItsSize) {
  FrameRecorder peer;
  setenv(kSpeechUrlVariable, peer.url().c_str(), 1);
  std::atomic<bool> listening{true};
  desktop::testing::FakeApp app;
  // One long device packet (0.5 s at 16 kHz), then nothing until listening stops.
  constexpr size_t kChunkBytes = 16000;
  std::thread audio;
  AudioStarter starter = [&](audio::AudioChunkProducer producer) -> base::Status {
    audio = std::thread([&, producer = std::move(producer)]() mutable {
      producer.send_audio_chunk(audio::AudioChunk(kChunkBytes, 0x22));
      while (listening.load()) std::this_thread::sleep_for(10ms);
      producer.release();
    });
    return {};
  };
  auto session = std::async(std::launch::async, [&] {
    return run_deepgram_session(app, "k", "nova-2", starter, listening);
  });
  // Opcode 2 starts a binary message and 0 continues one, so such a frame with FIN set means one
  // whole audio message has gone up.
  const auto audio_done = [](const std::vector<Frame>& frames) {
    for (const auto& f : frames)
      if ((f.opcode == 2 || f.opcode == 0) && f.fin) return true;
    return false;
  };
  // The result is asserted only later, so that a failed wait still stops the session and joins the
  // audio thread first.
  const bool sent = peer.wait_for(audio_done);
  listening = false;
  ASSERT_EQ(session.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(session.get());
  audio.join();
  unsetenv(kSpeechUrlVariable);
  ASSERT_TRUE(sent);

  std::vector<Frame> audio_frames;
  for (const auto& f : peer.frames())
    if (f.opcode == 2 || f.opcode == 0) audio_frames.push_back(f);
  // Continuation frames count too, so a chunk sent in pieces gives more than one entry.
  ASSERT_EQ(audio_frames.size(), 1u) << "the chunk was split into several frames";
  EXPECT_EQ(audio_frames[0].opcode, 2);
  EXPECT_TRUE(audio_frames[0].fin);
  // 16000 bytes needs the 2-byte extended length, so this also checks that decoding.
  EXPECT_EQ(audio_frames[0].length, kChunkBytes);
}

}  // namespace
}  // namespace listening
