#include "fake_speech.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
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
constexpr auto kAwait = net::as_tuple(net::use_awaitable);

struct FakeSpeechService::Impl {
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::optional<net::ssl::context> tls;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  SpeechScript script;
  std::vector<SpeechConnection> connections;

  template <class F>
  void update(size_t index, F&& change) {
    std::lock_guard lock(mutex);
    change(connections[index]);
    changed.notify_all();
  }
  size_t audio_bytes(size_t index) const {
    std::lock_guard lock(mutex);
    return connections[index].audio_bytes;
  }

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
    auto [ec] = co_await ws->next_layer().async_handshake(net::ssl::stream_base::server, kAwait);
    if (ec) co_return;  // a client that does not trust us
    co_await serve(ws);
  }

  template <class Stream>
  net::awaitable<void> serve(std::shared_ptr<websocket::stream<Stream>> ws) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(ws->next_layer(), buffer, request, kAwait);
    if (ec) co_return;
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
    net::co_spawn(io, send_steps(ws, index, now), net::detached);
    for (;;) {
      beast::flat_buffer frame;
      auto [rec, size] = co_await ws->async_read(frame, kAwait);
      if (rec) {
        const bool closed = rec == websocket::error::closed;
        const int code = closed ? static_cast<int>(ws->reason().code) : -1;
        update(index, [&](SpeechConnection& c) {
          if (closed) c.got_close = true, c.close_code = code;
          c.ended = true;
        });
        co_return;
      }
      if (ws->got_text()) {
        auto text = beast::buffers_to_string(frame.data());
        update(index, [&](SpeechConnection& c) { c.texts.push_back(std::move(text)); });
      } else {
        int peak = 0;
        const auto* bytes = static_cast<const uint8_t*>(frame.data().data());
        for (size_t i = 0; i + 1 < frame.size(); i += 2)
          peak = std::max(peak, std::abs(int(int16_t(bytes[i] | (bytes[i + 1] << 8)))));
        update(index, [&](SpeechConnection& c) {
          c.peak = std::max(c.peak, peak);
          ++c.binary_frames;
          c.audio_bytes += size;
          if (size % 2 != 0) ++c.odd_frames;
        });
      }
    }
  }

  template <class Stream>
  net::awaitable<void> send_steps(std::shared_ptr<websocket::stream<Stream>> ws, size_t index,
                                  SpeechScript now) {
    net::steady_timer timer(io);
    for (const auto& step : now.steps) {
      while (audio_bytes(index) < step.after_audio_bytes) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(kAwait);
        if (!ws->is_open()) co_return;
      }
      if (step.delay.count() > 0) {
        timer.expires_after(step.delay);
        co_await timer.async_wait(kAwait);
      }
      if (!ws->is_open()) co_return;
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(net::buffer(step.text), kAwait);
      if (ec) co_return;
    }
    if (now.end == SpeechEnd::Close && ws->is_open()) {
      co_await ws->async_close(websocket::close_code::normal, kAwait);
    } else if (now.end == SpeechEnd::Drop || now.end == SpeechEnd::Reset) {
      boost::system::error_code ignored;
      auto& tcp_socket = beast::get_lowest_layer(*ws);
      if (now.end == SpeechEnd::Reset)
        tcp_socket.set_option(net::socket_base::linger(true, 0), ignored);
      else
        tcp_socket.shutdown(tcp::socket::shutdown_both, ignored);
      tcp_socket.close(ignored);
    }
  }
};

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
  port_ = impl_->acceptor.local_endpoint().port();
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

FakeSpeechService::~FakeSpeechService() {
  stop();
}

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

bool FakeSpeechService::wait_for(
    const std::function<bool(const std::vector<SpeechConnection>&)>& done,
    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->connections); });
}

std::string results_message(const std::string& transcript, bool is_final, bool speech_final) {
  nlohmann::ordered_json message = {
      {"type", "Results"},
      {"is_final", is_final},
      {"speech_final", speech_final},
      {"channel", {{"alternatives", {{{"transcript", transcript}, {"confidence", 0.98}}}}}}};
  return message.dump();
}

}  // namespace fakes
