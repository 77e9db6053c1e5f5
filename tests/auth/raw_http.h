#pragma once
// A bare TCP client for driving the loopback listener the way a browser would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// A connected socket to 127.0.0.1:`port`, or -1.
inline int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` to 127.0.0.1:`port` (after `delay`, once connected) and
// returns everything the peer answers until it closes.
inline std::string raw_http(uint16_t port, const std::string& request,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// Clients that connect and never finish their request: the silent ones say
// nothing, the dripping ones send the start of a callback one byte at a time.
// All are connected when the constructor returns, so they are queued ahead of
// whatever the caller sends next. Notes when the listener has closed each one.
class Loiterers {
 public:
  Loiterers(uint16_t port, int silent, int dripping, std::chrono::milliseconds drip_every)
      : drip_every_(drip_every) {
    for (int i = 0; i < silent + dripping; ++i) {
      clients_.push_back({connect_loopback(port), i >= silent, 0});
      if (clients_.back().fd >= 0) ++open_;
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Loiterers() { stop(); }
  Loiterers(const Loiterers&) = delete;
  Loiterers& operator=(const Loiterers&) = delete;

  // Whether the listener has closed every one of them, waiting up to `wait`.
  bool all_sent_off(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, wait, [&] { return open_ == 0; });
  }

  // Hangs up on the listener (which then reads an end of stream).
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& c : clients_)
      if (c.fd >= 0) ::close(c.fd);
    clients_.clear();
  }

 private:
  struct Client {
    int fd;
    bool drips;
    size_t sent;
  };

  void run() {
    static const std::string drip = "GET /cb?token=";
    char sink[4096];
    while (!stopping_) {
      std::vector<pollfd> fds;
      for (auto& c : clients_)
        if (c.fd >= 0) fds.push_back({c.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), static_cast<int>(drip_every_.count()));
      for (auto& c : clients_) {
        if (c.fd < 0) continue;
        bool ended = false;
        ssize_t n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
        if (!ended && c.drips) {
          char byte = c.sent < drip.size() ? drip[c.sent] : 'd';
          if (::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            ++c.sent;
          else if (errno != EAGAIN && errno != EWOULDBLOCK)
            ended = true;
        }
        if (ended) {
          ::close(c.fd);
          c.fd = -1;
          std::lock_guard lock(mutex_);
          --open_;
          ended_.notify_all();
        }
      }
    }
  }

  std::chrono::milliseconds drip_every_;
  std::vector<Client> clients_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  int open_ = 0;
  std::thread thread_;
};

// The port of a redirect address "http://127.0.0.1:{port}/cb…".
inline uint16_t port_of(const std::string& url) {
  auto colon = url.find(':', url.find("127.0.0.1"));
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

}  // namespace testenv
