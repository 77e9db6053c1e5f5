// The websocket side of a session. This is the only file of the session that
// sees the websocket library, which is slow to compile.

#include "deepgram/session.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "auth/status_text.h"
#include "deepgram/listen_request.h"
#include "deepgram/transcript.h"

namespace deepgram {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Awaited operations yield a tuple that starts with the error code instead of throwing, so every
// failure below is tested as a value.
constexpr auto kAwait = net::as_tuple(net::use_awaitable);
// The close frame is sent, but a peer that never answers it is not waited for longer.
constexpr std::chrono::seconds kCloseWait{1};

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<ssl::stream<beast::tcp_stream>>;

// Trust roots as the HTTP client has them: the system's, or the PEM files
// named by SSL_CERT_FILE / SSL_CERT_DIR.
std::optional<std::string> configure_trust(ssl::context& context) {
  error_code ec;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // Either variable, when set and not empty, replaces the system roots. When both are set, the
  // file loads first and the directory is added only if the file loaded.
  if ((file && *file) || (dir && *dir)) {
    if (file && *file) context.load_verify_file(file, ec);
    if (!ec && dir && *dir) context.add_verify_path(dir, ec);
  } else {
    context.set_default_verify_paths(ec);
  }
  // The first error returns here, before peer verification is switched on, and its message becomes
  // the caller's failure text.
  if (ec) return ec.message();
  context.set_verify_mode(ssl::verify_peer);
  return std::nullopt;
}

// The Host header drops the scheme's default port: with TLS, port "443" gives just the host, while
// "8443" gives "host:8443".
std::string host_header(const ListenRequest& request) {
  const bool default_port = request.port == (request.tls ? "443" : "80");
  return default_port ? request.host : request.host + ":" + request.port;
}

// TCP, TLS when asked, and the upgrade. The text of a failure is the client's.
template <class Socket>
std::optional<std::string> open_socket(Socket& ws, const ListenRequest& request,
                                       net::io_context& io) {
  error_code ec;
  tcp::resolver resolver(io);
  // These are blocking calls, made before either coroutine is spawned, on the thread that later
  // runs the io_context.
  auto endpoints = resolver.resolve(request.host, request.port, ec);
  if (ec) return ec.message();
  beast::get_lowest_layer(ws).connect(endpoints, ec);
  if (ec) return ec.message();
  // Disables Nagle's algorithm, so small audio frames are not held back to be coalesced.
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
  if constexpr (std::is_same_v<Socket, TlsSocket>) {
    // Server names are sent for host names only, never for address literals.
    error_code not_address;
    // make_address fails for anything that is not an IP literal, so a set error code here marks a
    // host name.
    net::ip::make_address(request.host, not_address);
    if (not_address &&
        !SSL_set_tlsext_host_name(ws.next_layer().native_handle(), request.host.c_str()))
      return std::string("could not set the TLS server name");
    // The server's certificate must also name the requested host, on top of the chain verification
    // that configure_trust set up.
    ws.next_layer().set_verify_callback(ssl::host_name_verification(request.host));
    ws.next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return ec.message();
  }
  // Adds the Authorization header to the upgrade request that the handshake sends.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(beast::http::field::authorization, request.authorization);
  }));
  websocket::response_type response;
  ws.handshake(response, host_header(request), request.target, ec);
  // A declined upgrade means the server answered with a plain HTTP response; its status code is
  // turned into text instead of the generic message.
  if (ec == websocket::error::upgrade_declined)
    return fmt::format("HTTP error: {}", auth::status_text(response.result_int()));
  if (ec) return ec.message();
  return std::nullopt;
}

// What the reader hands to the loop.
struct Inbound {
  // Text carries one server message. Close, End (end of stream or timeout) and Failure (with the
  // error message in text) each end the reader.
  enum class Kind { Text, Close, Failure, End } kind;
  std::string text;
};

// reader() and run() are two coroutines on one io_context run by a single thread, so they share
// inbox_ and stopping_ without locks. Each side parks on a steady_timer set to the far future and
// is woken when that timer is cancelled.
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
        random_(std::random_device{}()) {}

  // Wakes the loop from another thread (a chunk arrived, or the queue ended).
  void notify() {
    // The timer is touched only on the loop's thread. The posted cancel also runs only after run()
    // has yielded at its wait, so a wake that comes between its readiness check and its wait is
    // not lost.
    net::post(ws_.get_executor(), [this] { wake_.cancel(); });
  }

  net::awaitable<void> reader() {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
      // Once close() has set stopping_, the read that closing the socket aborts ends the reader
      // here without reporting anything.
      if (stopping_) co_return;
      Inbound in{Inbound::Kind::Text, {}};
      if (!ec) {
        if (!ws_.got_text()) continue;  // binary frames are not used
        in.text = beast::buffers_to_string(buffer.data());
      } else if (ec == websocket::error::closed) {
        in.kind = Inbound::Kind::Close;
      } else if (ec == net::error::eof || ec == beast::error::timeout) {
        in.kind = Inbound::Kind::End;
      } else {
        in = {Inbound::Kind::Failure, ec.message()};
      }
      const bool last = in.kind != Inbound::Kind::Text;
      inbox_.push_back(std::move(in));
      // Wakes run() if it is waiting; if it is not, run() checks inbox_ before it waits again.
      wake_.cancel();
      if (last) co_return;
      // One message at a time: read on once the loop has taken this one.
      while (!inbox_.empty() && !stopping_) {
        // Parks until run() pops the message and cancels this timer, or until close() does. The
        // loop checks again because a cancel carries no reason.
        resume_reader_.expires_at(net::steady_timer::time_point::max());
        co_await resume_reader_.async_wait(kAwait);
      }
      if (stopping_) co_return;
    }
  }

  net::awaitable<void> run() {
    TranscriptAccumulator accumulator;
    for (;;) {
      // Once listening_ turns false, the kCloseStream text message tells the service the stream is
      // over, and the loop leaves for close().
      if (!listening_.load()) {
        ws_.text(true);
        co_await ws_.async_write(net::buffer(kCloseStream.data(), kCloseStream.size()), kAwait);
        break;
      }
      bool audio_ready = false, message_ready = false;
      for (;;) {
        audio_ready = queue_.ready();
        message_ready = !inbox_.empty();
        if (audio_ready || message_ready) break;
        // expires_at also cancels any wait still pending. Both sources are read again after every
        // wake.
        wake_.expires_at(net::steady_timer::time_point::max());
        co_await wake_.async_wait(kAwait);
      }
      // Neither source has priority, so steady audio never starves the results.
      const bool take_audio =
          audio_ready && (!message_ready || std::bernoulli_distribution(0.5)(random_));
      if (take_audio) {
        auto taken = queue_.try_take();
        // An empty take or a chunk marked ended stops the streaming, and so does a failed write.
        if (!taken || taken->ended) break;
        ws_.binary(true);
        auto [ec, n] = co_await ws_.async_write(net::buffer(*taken->chunk), kAwait);
        if (ec) break;
        continue;
      }
      Inbound in = std::move(inbox_.front());
      inbox_.pop_front();
      // Lets the reader fetch the next frame now that the front message has been taken.
      resume_reader_.cancel();
      if (in.kind == Inbound::Kind::Text) {
        handle_deepgram_message(app_, in.text, accumulator);
        continue;
      }
      if (in.kind == Inbound::Kind::Failure)
        std::fputs(fmt::format("[deepgram] ws error: {}\n", in.text).c_str(), stderr);
      // Close and End stop quietly; only Failure is logged first.
      break;
    }
    co_await close();
  }

 private:
  // Reached once, after run() leaves its loop. stopping_ ends the reader at its next resume, and
  // the timeout option bounds the wait for the peer's close reply to kCloseWait, with no idle
  // timeout or pings.
  net::awaitable<void> close() {
    stopping_ = true;
    resume_reader_.cancel();
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kCloseWait;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    // The close result is not checked, because the socket is closed below either way.
    if (ws_.is_open()) co_await ws_.async_close(websocket::close_code::none, kAwait);
    std::fputs("[deepgram] session ended\n", stderr);
    // The accumulator is dropped unflushed; the queue is closed by the caller.
    error_code ignored;
    // Aborts the reader's pending read, which then finds stopping_ set and returns, so io.run() in
    // stream_session can return.
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  Socket& ws_;
  desktop::App& app_;
  audio::AudioChunkQueue& queue_;
  const std::atomic<bool>& listening_;
  net::steady_timer wake_;
  net::steady_timer resume_reader_;
  std::deque<Inbound> inbox_;
  bool stopping_ = false;
  std::minstd_rand random_;
};

// Blocks the calling thread: it connects, starts capture, then runs both coroutines on io until
// they finish.
template <class Socket>
desktop::Status stream_session(Socket& ws, net::io_context& io, const ListenRequest& request,
                               desktop::App& app, const std::string& model,
                               const AudioStarter& start_audio,
                               const std::atomic<bool>& listening) {
  if (auto failure = open_socket(ws, request, io))
    return desktop::fail(fmt::format("Deepgram connect failed: {}", *failure));
  std::fputs(fmt::format("[deepgram] connected (model {})\n", model).c_str(), stderr);
  // One audio chunk is one frame, however long its device packet was.
  ws.auto_fragment(false);

  auto queue = std::make_shared<audio::AudioChunkQueue>(audio::AUDIO_QUEUE_CAPACITY);
  StreamingLoop<Socket> loop(ws, app, *queue, listening);
  queue->set_notify([&loop] { loop.notify(); });
  // When capture cannot start, no coroutine is spawned and io never runs. The queue is closed and
  // the upgraded socket is dropped without a close handshake.
  if (auto started = start_audio(audio::AudioChunkProducer(queue)); !started) {
    queue->close();
    error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    return desktop::fail(fmt::format("could not start audio capture: {}", started.error()));
  }
  // Neither coroutine runs until io.run() below.
  net::co_spawn(io, loop.reader(), net::detached);
  net::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        co_await loop.run();
        queue->close();  // later offers of the capture thread are discarded
      },
      net::detached);
  io.run();
  queue->close();
  return {};
}

}  // namespace

// The request's tls flag picks a plain websocket, or a TLS one whose client context gets its trust
// roots from configure_trust.
desktop::Status run_deepgram_session(desktop::App& app, const std::string& key,
                                     const std::string& model, const AudioStarter& start_audio,
                                     const std::atomic<bool>& listening) {
  auto request = make_listen_request(speech_service_base(), model, key);
  if (!request) return desktop::fail(std::move(request.error()));
  // The concurrency hint of 1 matches the single thread that runs io in stream_session.
  net::io_context io(1);
  if (!request->tls) {
    PlainSocket ws(io);
    return stream_session(ws, io, *request, app, model, start_audio, listening);
  }
  ssl::context context(ssl::context::tls_client);
  if (auto failure = configure_trust(context))
    return desktop::fail(fmt::format("Deepgram connect failed: {}", *failure));
  TlsSocket ws(io, context);
  return stream_session(ws, io, *request, app, model, start_audio, listening);
}

}  // namespace deepgram
