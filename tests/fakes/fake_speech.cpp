#include "fake_speech.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

namespace fakes {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
// as_tuple makes each co_await return the error code in a tuple instead of throwing, so every
// failure is a plain check of `ec`.
constexpr auto kAwait = net::as_tuple(net::use_awaitable);

struct FakeSpeechService::Impl {
  // All coroutines run on the one thread the constructor starts, so Peer fields such as outbox and
  // writing are used without locks; only script and connections, also read by the test thread,
  // need the mutex.
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<net::ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  SpeechScript script;
  std::vector<SpeechConnection> connections;

  // `index` is the position given at push_back in serve; connections only grows, so it stays valid
  // for the life of the connection.
  template <class F>
  void update(size_t index, F&& change) {
    std::lock_guard lock(mutex);
    change(connections[index]);
    changed.notify_all();
  }
  // Polled by send_steps to decide when an audio-gated step may go out.
  size_t audio_bytes(size_t index) const {
    std::lock_guard lock(mutex);
    return connections[index].audio_bytes;
  }

  // Each client gets its own detached coroutine, so a slow handshake never delays the next accept;
  // the loop ends at the first accept error.
  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) co_return;
      if (!tls) {
        net::co_spawn(io,
                      serve(std::make_shared<websocket::stream<tcp::socket>>(std::move(socket))),
                      net::detached);
        continue;
      }
      net::co_spawn(io, serve_tls(std::move(socket)), net::detached);
    }
  }

  net::awaitable<void> serve_tls(tcp::socket socket) {
    using TlsStream = net::ssl::stream<tcp::socket>;
    auto ws = std::make_shared<websocket::stream<TlsStream>>(std::move(socket), *tls);
    // A failed handshake returns before serve runs, so no SpeechConnection is recorded for it.
    auto [ec] = co_await ws->next_layer().async_handshake(net::ssl::stream_base::server, kAwait);
    if (ec) co_return;  // a client that does not trust us
    co_await serve(ws);
  }

  template <class Stream>
  net::awaitable<void> serve(std::shared_ptr<websocket::stream<Stream>> ws) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    // The request is read with the plain HTTP parser so its target and authorization can be
    // recorded and a refusal can be sent; `buffer` may also hold bytes the client sent after the
    // request.
    auto [ec, n] = co_await http::async_read(ws->next_layer(), buffer, request, kAwait);
    if (ec) co_return;
    // The script is copied under the same lock that records the connection, so set_script only
    // affects connections that arrive later.
    SpeechScript now;
    size_t index = 0;
    {
      std::lock_guard lock(mutex);
      now = script;
      index = connections.size();
      SpeechConnection c;
      c.target = std::string(request.target());
      c.authorization = std::string(request[http::field::authorization]);
      connections.push_back(std::move(c));
      changed.notify_all();
    }
    // Status is refuse_status, or 400 for a request that is not an upgrade; for example,
    // refuse_status 401 answers "401 refused" over HTTP/1.1 (the 11).
    if (now.refuse_status != 0 || !websocket::is_upgrade(request)) {
      http::response<http::string_body> refusal{
          static_cast<http::status>(now.refuse_status ? now.refuse_status : 400), 11};
      refusal.body() = "refused";
      refusal.prepare_payload();
      co_await http::async_write(ws->next_layer(), refusal, kAwait);
      update(index, [](SpeechConnection& c) { c.ended = true; });
      co_return;
    }
    auto [aec] = co_await ws->async_accept(request, kAwait);
    if (aec) co_return;
    auto peer = std::make_shared<Peer<Stream>>(*this, ws, index, std::move(now));
    // From here on frames are read from the raw stream, so any frame bytes the HTTP read already
    // pulled in are moved into the peer's own buffer first.
    peer->in.commit(net::buffer_copy(peer->in.prepare(buffer.size()), buffer.data()));
    // send_steps runs alongside read_frames, and both hold the peer's shared_ptr so it outlives
    // whichever ends first.
    net::co_spawn(io, peer->send_steps(peer), net::detached);
    co_await peer->read_frames(peer);
  }

  // One upgraded connection, its frames read and written here rather than by
  // the websocket library, which answers every close frame by itself.
  template <class Stream>
  struct Peer {
    // What to do once an Out's bytes are written: nothing, shut down both directions and close, or
    // close with zero linger so the client sees a reset.
    enum class Finish { None, Shutdown, Reset };
    struct Out {
      std::string bytes;
      Finish finish = Finish::None;
    };

    Peer(Impl& impl, std::shared_ptr<websocket::stream<Stream>> ws, size_t index,
         SpeechScript script)
        : impl(impl), ws(std::move(ws)), index(index), script(std::move(script)) {}

    Stream& raw() { return ws->next_layer(); }

    // A server frame (unmasked) of one piece.
    static std::string frame(uint8_t opcode, std::string_view payload) {
      // FIN bit plus opcode; the mask bit of the next byte stays clear. Lengths: 5 bytes gives
      // 0x05, 300 gives 126 then 0x01 0x2C, and above 65535 gives 127 then eight big-endian bytes.
      std::string out(1, static_cast<char>(0x80 | opcode));
      const uint64_t size = payload.size();
      if (size < 126) {
        out += static_cast<char>(size);
      } else if (size <= 0xffff) {
        out += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>(size >> shift);
      } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>(size >> shift);
      }
      return out.append(payload);
    }
    static std::string close_frame(uint16_t code) {
      // The payload is the code in two big-endian bytes: 1000 becomes 0x03 0xE8.
      return frame(0x8, std::string{static_cast<char>(code >> 8), static_cast<char>(code)});
    }

    // Writes go out one after another, in the order they were asked for.
    void send(std::shared_ptr<Peer> self, std::string bytes, Finish finish = Finish::None) {
      if (finished) return;
      outbox.push_back({std::move(bytes), finish});
      if (writing) return;
      writing = true;
      net::co_spawn(impl.io, write_all(std::move(self)), net::detached);
    }
    // `alive` holds the connection while its writes are under way.
    net::awaitable<void> write_all([[maybe_unused]] std::shared_ptr<Peer> alive) {
      // Each entry is written whole before the next, so frames never interleave. An entry with
      // empty bytes only carries its finish action. A write error stops the draining.
      while (!outbox.empty() && !finished) {
        Out out = std::move(outbox.front());
        outbox.pop_front();
        if (!out.bytes.empty()) {
          auto [ec, n] = co_await net::async_write(raw(), net::buffer(out.bytes), kAwait);
          if (ec) break;
        }
        if (out.finish != Finish::None) end(out.finish);
      }
      // Cleared so that the next send starts a fresh writer.
      writing = false;
    }
    // The outbox is cleared so nothing more is written. Linger on with timeout 0 makes close send
    // a reset instead of a FIN. Errors are ignored because the client may already be gone.
    void end(Finish how) {
      finished = true;
      outbox.clear();
      boost::system::error_code ignored;
      auto& socket = beast::get_lowest_layer(raw());
      if (how == Finish::Reset) {
        socket.set_option(net::socket_base::linger(true, 0), ignored);
      } else {
        socket.shutdown(tcp::socket::shutdown_both, ignored);
      }
      socket.close(ignored);
    }

    // Makes `n` bytes available at the front of `in`.
    net::awaitable<bool> fill(size_t n) {
      while (in.size() < n) {
        auto [ec, got] =
            co_await raw().async_read_some(in.prepare(std::max<size_t>(n, 4096)), kAwait);
        if (ec) co_return false;
        in.commit(got);
      }
      co_return true;
    }

    net::awaitable<void> read_frames(std::shared_ptr<Peer> self) {
      std::string message;
      uint8_t message_opcode = 0;
      for (;;) {
        // Two bytes first, since they decide how long the rest of the header is.
        if (!co_await fill(2)) break;
        const auto* head = static_cast<const uint8_t*>(in.data().data());
        const bool fin = (head[0] & 0x80) != 0;
        const uint8_t opcode = head[0] & 0x0f;
        const bool masked = (head[1] & 0x80) != 0;
        uint64_t size = head[1] & 0x7f;
        const size_t extended = size == 126 ? 2 : size == 127 ? 8 : 0;
        const size_t header = 2 + extended + (masked ? 4 : 0);
        if (!co_await fill(header)) break;
        // fill may have reallocated the buffer, so the header pointer is taken again.
        head = static_cast<const uint8_t*>(in.data().data());
        if (extended != 0) {
          size = 0;
          // Big-endian extended length: a 126 marker followed by 0x01 0x2C gives 300.
          for (size_t i = 0; i < extended; ++i) size = (size << 8) | head[2 + i];
        }
        uint8_t mask[4] = {0, 0, 0, 0};
        if (masked) std::copy_n(head + 2 + extended, 4, mask);
        in.consume(header);
        if (!co_await fill(size)) break;
        std::string payload(static_cast<const char*>(in.data().data()), size);
        in.consume(size);
        // The mask key applies by position mod 4; an unmasked frame keeps the all-zero key, so the
        // XOR changes nothing.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(mask[i % 4]);
        // After the client's close frame, later frames are only counted.
        if (got_close) {
          impl.update(index, [](SpeechConnection& c) { ++c.frames_after_close; });
          continue;
        }
        if (opcode == 0x8) {
          got_close = true;
          // The code is the first two payload bytes, big-endian; a close with no payload records
          // 0.
          const int code =
              payload.size() >= 2 ? (uint8_t(payload[0]) << 8) | uint8_t(payload[1]) : 0;
          impl.update(index, [&](SpeechConnection& c) {
            c.got_close = true;
            c.close_code = code;
          });
          // If the close frame has already been sent, the client's close completes the handshake,
          // so the connection only shuts down; otherwise it answers with 1000 only when the script
          // allows it.
          if (sent_close)
            send(self, {}, Finish::Shutdown);  // the closing handshake is complete
          else if (script.answer_close)
            send(self, close_frame(1000), Finish::Shutdown);
          continue;  // read on until the connection is gone
        }
        // Ping (0x9) and pong (0xA) frames are skipped without a reply.
        if (opcode >= 0x8) continue;  // pings and pongs are not used
        // A nonzero opcode starts a new message; a continuation frame (0x0) appends to the current
        // one.
        if (opcode != 0x0) {
          message.clear();
          message_opcode = opcode;
        }
        message += payload;
        if (fin) record(message_opcode, std::move(message));
        message.clear();
      }
      // Reached only when a read fails. It marks the connection ended and sets finished, so
      // send_steps stops and send drops further output.
      impl.update(index, [](SpeechConnection& c) { c.ended = true; });
      finished = true;
    }

    // Text frames (opcode 1) are stored whole. Anything else is treated as 16-bit little-endian
    // audio: bytes 0x00 0x80 read as -32768, giving a peak of 32768. A trailing odd byte is
    // skipped for the peak but still counted in audio_bytes.
    void record(uint8_t opcode, std::string message) {
      if (opcode == 0x1) {
        impl.update(index, [&](SpeechConnection& c) { c.texts.push_back(std::move(message)); });
        return;
      }
      int peak = 0;
      const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
      for (size_t i = 0; i + 1 < message.size(); i += 2)
        peak = std::max(peak, std::abs(int(int16_t(bytes[i] | (bytes[i + 1] << 8)))));
      impl.update(index, [&](SpeechConnection& c) {
        c.peak = std::max(c.peak, peak);
        ++c.binary_frames;
        c.audio_bytes += message.size();
        if (message.size() % 2 != 0) ++c.odd_frames;
      });
    }

    // For each step, it polls every 5 ms until enough audio has arrived, then waits the step's
    // delay, then sends a text frame. finished is checked after each wait because the connection
    // may end while it sleeps.
    net::awaitable<void> send_steps(std::shared_ptr<Peer> self) {
      net::steady_timer timer(impl.io);
      for (const auto& step : script.steps) {
        while (impl.audio_bytes(index) < step.after_audio_bytes) {
          timer.expires_after(std::chrono::milliseconds(5));
          co_await timer.async_wait(kAwait);
          if (finished) co_return;
        }
        if (step.delay.count() > 0) {
          timer.expires_after(step.delay);
          co_await timer.async_wait(kAwait);
        }
        if (finished) co_return;
        send(self, frame(0x1, step.text));
      }
      // The end action is skipped once the client has sent its close. After SpeechEnd::Close,
      // sent_close makes the client's reply shut the connection down in read_frames; Stay does
      // nothing.
      if (finished || got_close) co_return;
      if (script.end == SpeechEnd::Close) {
        sent_close = true;
        send(self, close_frame(1000));
      } else if (script.end == SpeechEnd::Drop) {
        send(self, {}, Finish::Shutdown);
      } else if (script.end == SpeechEnd::Reset) {
        send(self, {}, Finish::Reset);
      }
    }

    Impl& impl;
    std::shared_ptr<websocket::stream<Stream>> ws;
    size_t index;
    SpeechScript script;
    beast::flat_buffer in;
    std::deque<Out> outbox;
    bool writing = false;
    bool finished = false;  // the connection is gone or being ended here
    bool got_close = false;
    bool sent_close = false;
  };
};

// On any setup failure it returns early with port_ 0 and no thread, so stop only closes the
// acceptor.
FakeSpeechService::FakeSpeechService(int port, std::optional<Tls> tls)
    : impl_(std::make_unique<Impl>()), tls_(tls.has_value()) {
  boost::system::error_code ec;
  if (tls) {
    impl_->tls.emplace(net::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->cert_file, ec);
    if (!ec) impl_->tls->use_private_key_file(tls->key_file, net::ssl::context::pem, ec);
    if (ec) return;
  }
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(endpoint, ec);
  if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return;
  // Read back from the socket so that port 0 yields the port the system chose.
  port_ = impl_->acceptor.local_endpoint().port();
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

FakeSpeechService::~FakeSpeechService() {
  stop();
}

// io.stop halts every coroutine where it is. A second call, such as from the destructor, finds no
// joinable thread and only closes the acceptor again.
void FakeSpeechService::stop() {
  if (thread_.joinable()) {
    impl_->io.stop();
    thread_.join();
  }
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);  // refuse new clients from now on
}

std::string FakeSpeechService::url() const {
  return (tls_ ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port_);
}

void FakeSpeechService::set_script(SpeechScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(script);
}

std::vector<SpeechConnection> FakeSpeechService::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

// The predicate runs under the lock on each notify from serve or update; the result is whether it
// held before the timeout.
bool FakeSpeechService::wait_for(
    const std::function<bool(const std::vector<SpeechConnection>&)>& done,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->connections); });
}

std::string results_message(const std::string& transcript, bool is_final, bool speech_final) {
  // ordered_json keeps the keys in the order written here. Confidence is always 0.98.
  nlohmann::ordered_json message = {
      {"type", "Results"},
      {"is_final", is_final},
      {"speech_final", speech_final},
      {"channel", {{"alternatives", {{{"transcript", transcript}, {"confidence", 0.98}}}}}}};
  return message.dump();
}

}  // namespace fakes
