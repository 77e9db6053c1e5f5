// The websocket side of a session. This is the only file of the session that
// sees the websocket library, which is slow to compile.

#include "listening/session.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "listening/listen_request.h"
#include "listening/transcript.h"
#include "net/status_text.h"

namespace listening {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Closing waits for no answer, but a peer that takes no more bytes does not
// hold our last frames longer than this either.
constexpr std::chrono::seconds kCloseWrite{1};

// Where the frames the websocket layer writes begin and end: the headers are
// read byte by byte, the payloads only counted.
class OutgoingFrames {
 public:
  bool at_frame_start() const { return have_ == 0 && left_ == 0; }

  // Counts the first `n` bytes of `buffers` as written.
  template <class Buffers>
  void advance(const Buffers& buffers, std::size_t n) {
    for (auto it = asio::buffer_sequence_begin(buffers), end = asio::buffer_sequence_end(buffers);
         n > 0 && it != end; ++it) {
      asio::const_buffer piece = *it;
      const auto* bytes = static_cast<const uint8_t*>(piece.data());
      std::size_t size = std::min(piece.size(), n);
      n -= size;
      while (size > 0) {
        if (left_ > 0) {
          const auto skipped = static_cast<std::size_t>(std::min<uint64_t>(left_, size));
          left_ -= skipped;
          bytes += skipped;
          size -= skipped;
          continue;
        }
        head_[have_++] = *bytes++;
        --size;
        if (have_ >= 2 && have_ == header_size()) {
          left_ = payload_size();
          have_ = 0;
        }
      }
    }
  }

 private:
  std::size_t length_bytes() const {
    const uint8_t length = head_[1] & 0x7f;
    return length == 126 ? 2 : length == 127 ? 8 : 0;
  }
  std::size_t header_size() const { return 2 + length_bytes() + ((head_[1] & 0x80) ? 4 : 0); }
  uint64_t payload_size() const {
    if (length_bytes() == 0) return head_[1] & 0x7f;
    uint64_t size = 0;
    for (std::size_t i = 0; i < length_bytes(); ++i) size = (size << 8) | head_[2 + i];
    return size;
  }

  std::array<uint8_t, 14> head_{};
  std::size_t have_ = 0;  // header bytes seen of the frame under way
  uint64_t left_ = 0;     // its payload bytes still to come
};

// The layer under the websocket that writes our close frames: with no payload,
// and as the last bytes of the connection. The websocket library answers a
// service's close frame by itself with the service's status code (1000 when it
// gave none), offers no way to answer it otherwise, and after any close frame
// waits for the peer to hang up. So every close frame it writes is replaced
// here by one with the same first byte and mask key and an empty payload, and
// once that is out the connection ends: nothing more is read.
template <class Next>
class ClosingLayer {
 public:
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit ClosingLayer(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  // From here on what is written is websocket frames, not the upgrade request.
  void upgraded() { upgraded_ = true; }

  // Ends the connection without a word more: what has already arrived is
  // discarded first, since closing over unread bytes resets the connection
  // and may lose what is still queued to go out.
  void end_connection() {
    auto& socket = beast::get_lowest_layer(next_).socket();
    error_code ec;
    socket.non_blocking(true, ec);
    std::array<char, 4096> discard;
    for (int i = 0; i < 64 && !ec; ++i) socket.read_some(asio::buffer(discard), ec);
    socket.close(ec);
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return next_.read_some(buffers);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, error_code& ec) {
    return next_.read_some(buffers, ec);
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) BOOST_THROW_EXCEPTION(boost::system::system_error(ec));
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    if (auto size = take_close_frame(buffers)) {
      error_code ignored;
      asio::write(next_, asio::buffer(close_frame_.data(), close_frame_size_), ignored);
      end_connection();
      ec = {};
      return *size;
    }
    const std::size_t n = next_.write_some(buffers, ec);
    if (upgraded_) frames_.advance(buffers, n);
    return n;
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(
        WriteOp<Buffers>{*this, buffers}, token, next_);
  }

 private:
  template <class Buffers>
  struct WriteOp {
    ClosingLayer& layer;
    Buffers buffers;
    std::size_t close_size = 0;  // not 0: this write is a close frame of that size

    template <class Self>
    void operator()(Self& self) {
      if (auto size = layer.take_close_frame(buffers)) {
        close_size = *size;
        asio::async_write(layer.next_,
                          asio::buffer(layer.close_frame_.data(), layer.close_frame_size_),
                          std::move(self));
        return;
      }
      layer.next_.async_write_some(buffers, std::move(self));
    }
    template <class Self>
    void operator()(Self& self, error_code ec, std::size_t n) {
      if (close_size == 0) {
        if (layer.upgraded_) layer.frames_.advance(buffers, n);
        self.complete(ec, n);
        return;
      }
      // Whether the close frame got out or not, the connection is over.
      layer.end_connection();
      self.complete({}, close_size);
    }
  };

  // When `buffers` begin with a whole close frame: its size, with our empty
  // one prepared in its place.
  template <class Buffers>
  std::optional<std::size_t> take_close_frame(const Buffers& buffers) {
    if (!upgraded_ || !frames_.at_frame_start()) return std::nullopt;
    std::array<uint8_t, 6> head{};
    const std::size_t got = asio::buffer_copy(asio::buffer(head), buffers);
    if (got < 2 || (head[0] & 0x0f) != 0x8) return std::nullopt;
    const std::size_t header = 2 + ((head[1] & 0x80) ? 4 : 0);
    const std::size_t payload = head[1] & 0x7f;  // a control frame holds at most 125 bytes
    if (payload >= 126 || got < header || asio::buffer_size(buffers) < header + payload)
      return std::nullopt;
    close_frame_ = head;
    close_frame_[1] &= 0x80;  // the mask bit stays, the length becomes 0
    close_frame_size_ = header;
    return header + payload;
  }

  Next next_;
  bool upgraded_ = false;
  OutgoingFrames frames_;
  std::array<uint8_t, 6> close_frame_{};
  std::size_t close_frame_size_ = 0;
};

// What the websocket library calls once a close frame has been exchanged:
// the connection has already ended in the layer above.
template <class Next>
void teardown(beast::role_type, ClosingLayer<Next>& layer, error_code& ec) {
  layer.end_connection();
  ec = {};
}
template <class Next, class Handler>
void async_teardown(beast::role_type, ClosingLayer<Next>& layer, Handler&& handler) {
  layer.end_connection();
  asio::post(layer.get_executor(),
             beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

using PlainSocket = websocket::stream<ClosingLayer<beast::tcp_stream>>;
using TlsSocket = websocket::stream<ClosingLayer<ssl::stream<beast::tcp_stream>>>;

// Trust roots as the HTTP client has them: the system's, or the PEM files
// named by SSL_CERT_FILE / SSL_CERT_DIR.
std::optional<std::string> configure_trust(ssl::context& context) {
  error_code ec;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if ((file && *file) || (dir && *dir)) {
    if (file && *file) context.load_verify_file(file, ec);
    if (!ec && dir && *dir) context.add_verify_path(dir, ec);
  } else {
    context.set_default_verify_paths(ec);
  }
  if (ec) return ec.message();
  context.set_verify_mode(ssl::verify_peer);
  return std::nullopt;
}

std::string host_header(const ListenRequest& request) {
  const bool default_port = request.port == (request.tls ? "443" : "80");
  return default_port ? request.host : request.host + ":" + request.port;
}

// TCP, TLS when asked, and the upgrade. The text of a failure is the client's.
template <class Socket>
std::optional<std::string> open_socket(Socket& ws, const ListenRequest& request,
                                       asio::io_context& io) {
  error_code ec;
  tcp::resolver resolver(io);
  auto endpoints = resolver.resolve(request.host, request.port, ec);
  if (ec) return ec.message();
  beast::get_lowest_layer(ws).connect(endpoints, ec);
  if (ec) return ec.message();
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    auto& tls = ws.next_layer().next_layer();
    // Server names are sent for host names only, never for address literals.
    error_code not_address;
    asio::ip::make_address(request.host, not_address);
    if (not_address && !SSL_set_tlsext_host_name(tls.native_handle(), request.host.c_str()))
      return std::string("could not set the TLS server name");
    tls.set_verify_callback(ssl::host_name_verification(request.host));
    tls.handshake(ssl::stream_base::client, ec);
    if (ec) return ec.message();
  }
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(beast::http::field::authorization, request.authorization);
  }));
  websocket::response_type response;
  ws.handshake(response, host_header(request), request.target, ec);
  if (ec == websocket::error::upgrade_declined)
    return fmt::format("HTTP error: {}", net::status_text(response.result_int()));
  if (ec) return ec.message();
  ws.next_layer().upgraded();
  return std::nullopt;
}

// What the reader hands to the loop.
struct Inbound {
  enum class Kind { Text, Close, Failure, End } kind;
  std::string text;
};

template <class Socket>
class StreamingLoop {
 public:
  StreamingLoop(Socket& ws, desktop::App& app, audio::AudioChunkQueue& queue,
                const std::atomic<bool>& listening)
      : ws_(ws),
        app_(app),
        queue_(queue),
        listening_(listening),
        wake_(ws.get_executor()),
        resume_reader_(ws.get_executor()),
        close_guard_(ws.get_executor()),
        random_(std::random_device{}()) {}

  // Wakes the loop from another thread (a chunk arrived, or the queue ended).
  void notify() {
    asio::post(ws_.get_executor(), [this] { wake_.cancel(); });
  }

  asio::awaitable<void> reader() {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
      if (stopping_) co_return;
      Inbound in{Inbound::Kind::Text, {}};
      if (!ec) {
        if (!ws_.got_text()) continue;  // binary frames are not used
        in.text = beast::buffers_to_string(buffer.data());
      } else if (ec == websocket::error::closed) {
        in.kind = Inbound::Kind::Close;
      } else if (ec == asio::error::eof || ec == beast::error::timeout) {
        in.kind = Inbound::Kind::End;
      } else {
        in = {Inbound::Kind::Failure, ec.message()};
      }
      const bool last = in.kind != Inbound::Kind::Text;
      inbox_.push_back(std::move(in));
      wake_.cancel();
      if (last) co_return;
      // One message at a time: read on once the loop has taken this one.
      while (!inbox_.empty() && !stopping_) {
        resume_reader_.expires_at(asio::steady_timer::time_point::max());
        co_await resume_reader_.async_wait(kAwait);
      }
      if (stopping_) co_return;
    }
  }

  asio::awaitable<void> run() {
    TranscriptAccumulator accumulator;
    for (;;) {
      if (!listening_.load()) {
        guard_closing();
        ws_.text(true);
        co_await ws_.async_write(asio::buffer(kCloseStream.data(), kCloseStream.size()), kAwait);
        break;
      }
      bool audio_ready = false, message_ready = false;
      for (;;) {
        audio_ready = queue_.ready();
        message_ready = !inbox_.empty();
        if (audio_ready || message_ready) break;
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(kAwait);
      }
      // Neither source has priority, so steady audio never starves the results.
      const bool take_audio =
          audio_ready && (!message_ready || std::bernoulli_distribution(0.5)(random_));
      if (take_audio) {
        auto taken = queue_.try_take();
        if (!taken || taken->ended) break;
        ws_.binary(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(*taken->chunk), kAwait);
        if (ec) break;
        continue;
      }
      Inbound in = std::move(inbox_.front());
      inbox_.pop_front();
      resume_reader_.cancel();
      if (in.kind == Inbound::Kind::Text) {
        handle_deepgram_message(app_, in.text, accumulator);
        continue;
      }
      if (in.kind == Inbound::Kind::Failure)
        std::fputs(fmt::format("[deepgram] ws error: {}\n", in.text).c_str(), stderr);
      break;
    }
    co_await close();
  }

 private:
  // Our close frame goes out without status code, and the layer below ends the
  // connection right after it: the service's answer is not waited for.
  asio::awaitable<void> close() {
    stopping_ = true;
    resume_reader_.cancel();
    guard_closing();
    if (ws_.is_open()) co_await ws_.async_close(websocket::close_code::none, kAwait);
    close_guard_.cancel();
    std::fputs("[deepgram] session ended\n", stderr);
    // The accumulator is dropped unflushed; the queue is closed by the caller.
    ws_.next_layer().end_connection();
  }

  // A peer that takes no more bytes does not hold the closing frames for long.
  void guard_closing() {
    if (guarding_) return;
    guarding_ = true;
    close_guard_.expires_after(kCloseWrite);
    close_guard_.async_wait([this](error_code ec) {
      if (!ec) ws_.next_layer().end_connection();
    });
  }

  Socket& ws_;
  desktop::App& app_;
  audio::AudioChunkQueue& queue_;
  const std::atomic<bool>& listening_;
  asio::steady_timer wake_;
  asio::steady_timer resume_reader_;
  asio::steady_timer close_guard_;
  std::deque<Inbound> inbox_;
  bool stopping_ = false;
  bool guarding_ = false;
  std::minstd_rand random_;
};

template <class Socket>
base::Status stream_session(Socket& ws, asio::io_context& io, const ListenRequest& request,
                            desktop::App& app, const std::string& model,
                            const AudioStarter& start_audio, const std::atomic<bool>& listening) {
  if (auto failure = open_socket(ws, request, io))
    return base::fail(fmt::format("Deepgram connect failed: {}", *failure));
  std::fputs(fmt::format("[deepgram] connected (model {})\n", model).c_str(), stderr);
  // One audio chunk is one frame, however long its device packet was.
  ws.auto_fragment(false);

  auto queue = std::make_shared<audio::AudioChunkQueue>(audio::AUDIO_QUEUE_CAPACITY);
  StreamingLoop<Socket> loop(ws, app, *queue, listening);
  queue->set_notify([&loop] { loop.notify(); });
  if (auto started = start_audio(audio::AudioChunkProducer(queue)); !started) {
    queue->close();
    error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    return base::fail(fmt::format("could not start audio capture: {}", started.error()));
  }
  asio::co_spawn(io, loop.reader(), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await loop.run();
        queue->close();  // later offers of the capture thread are discarded
      },
      asio::detached);
  io.run();
  queue->close();
  return {};
}

}  // namespace

base::Status run_deepgram_session(desktop::App& app, const std::string& key,
                                  const std::string& model, const AudioStarter& start_audio,
                                  const std::atomic<bool>& listening) {
  auto request = make_listen_request(speech_service_base(), model, key);
  if (!request) return base::fail(std::move(request.error()));
  asio::io_context io(1);
  if (!request->tls) {
    PlainSocket ws(io);
    return stream_session(ws, io, *request, app, model, start_audio, listening);
  }
  ssl::context context(ssl::context::tls_client);
  if (auto failure = configure_trust(context))
    return base::fail(fmt::format("Deepgram connect failed: {}", *failure));
  TlsSocket ws(io, context);
  return stream_session(ws, io, *request, app, model, start_audio, listening);
}

}  // namespace listening
