#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/loopback_socket.h"

namespace platform {
namespace {

int fd(const Socket& socket) {
  return static_cast<int>(socket.native());
}

std::unexpected<std::string> last_error() {
  return std::unexpected(os_error_text(errno));
}

bool would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

void Socket::close() {
  if (handle_ != kNoSocket) ::close(static_cast<int>(handle_));
  handle_ = kNoSocket;
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::expected<Socket, std::string> listen_on_loopback() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return last_error();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return last_error();
  if (::listen(fd(socket), 128) != 0) return last_error();
  return socket;
}

std::expected<uint16_t, std::string> local_port(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return last_error();
  return ntohs(address.sin_port);
}

std::expected<void, std::string> make_nonblocking(const Socket& socket) {
  int flags = ::fcntl(fd(socket), F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
  return {};
}

std::expected<Accepted, std::string> accept_connection(const Socket& listener) {
  int accepted = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted >= 0) return Accepted{Accepted::Connection, Socket(accepted)};
  int error = errno;
  if (would_block(error)) return Accepted{Accepted::NoneWaiting};
  if (error == EINTR || error == ECONNABORTED || error == EPROTO) return Accepted{Accepted::GaveUp};
  return std::unexpected(os_error_text(error));
}

Transfer receive_some(const Socket& socket, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd(socket), buffer, size, 0);
    if (n > 0) return {Transfer::Moved, static_cast<size_t>(n)};
    if (n == 0) return {Transfer::PeerClosed};
    if (errno == EINTR) continue;
    return {would_block(errno) ? Transfer::WouldBlock : Transfer::Failed};
  }
}

Transfer send_some(const Socket& socket, const char* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(fd(socket), data, size, MSG_NOSIGNAL);
    if (n > 0) return {Transfer::Moved, static_cast<size_t>(n)};
    if (n < 0 && errno == EINTR) continue;
    return {n < 0 && would_block(errno) ? Transfer::WouldBlock : Transfer::Failed};
  }
}

void shut_down_sending(const Socket& socket) {
  ::shutdown(fd(socket), SHUT_WR);
}

std::expected<size_t, std::string> wait_for_sockets(std::vector<SocketWait>& waits,
                                                    std::chrono::milliseconds timeout) {
  std::vector<pollfd> fds;
  fds.reserve(waits.size());
  for (const auto& w : waits)
    fds.push_back({fd(*w.socket), static_cast<short>(w.for_sending ? POLLOUT : POLLIN), 0});
  int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
  if (ready < 0 && errno == EINTR) ready = 0;
  if (ready < 0) return last_error();
  for (size_t i = 0; i < waits.size(); ++i) waits[i].ready = fds[i].revents != 0;
  return static_cast<size_t>(ready);
}

}  // namespace platform
