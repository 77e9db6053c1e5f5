#pragma once
// A bare TCP client for driving the loopback listener the way a browser would.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace testenv {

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

// The port of a redirect address "http://127.0.0.1:{port}/cb…".
inline uint16_t port_of(const std::string& url) {
  auto colon = url.find(':', url.find("127.0.0.1"));
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1)));
}

}  // namespace testenv
