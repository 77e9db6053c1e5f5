#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "auth/callback_token.h"

namespace auth {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}
UniqueFd::~UniqueFd() {
  reset();
}
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

const std::string kSignedInPage =
    "<!doctype html>"
    "<meta charset=utf-8>"
    "<body style=\"font-family:system-ui,'Segoe UI',sans-serif;background:#0b0e14;color:#e8eaf0;"
    "display:flex;height:100vh;align-items:center;justify-content:center;margin:0\">"
    "<div>Signed in, you can close this tab and return to Lumvo.</div>"
    "</body>";

std::string signed_in_response() {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
      "{}\r\nConnection: close\r\n\r\n{}",
      kSignedInPage.size(), kSignedInPage);
}

desktop::Result<LoopbackListener> LoopbackListener::bind() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return desktop::fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return desktop::fail(os_error_text(errno));
  if (::listen(fd.get(), 128) != 0) return desktop::fail(os_error_text(errno));
  return LoopbackListener(std::move(fd));
}

desktop::Result<uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return desktop::fail(os_error_text(errno));
  return ntohs(address.sin_port);
}

namespace {

void set_timeout(int fd, int option, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads until the request line is complete, 4096 bytes have come, the peer
// closed, or the wait ran out. A failed read leaves what was read so far.
std::string read_request_head(int fd) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < sizeof buffer && bytes.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer - bytes.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Closing with unread request bytes would reset the connection and could cost
// the browser the page: finish sending, then take what is left briefly.
void finish_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  set_timeout(fd, SO_RCVTIMEO, std::chrono::milliseconds(200));
  char buffer[4096];
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
}

}  // namespace

desktop::Result<std::string> wait_for_sign_in_callback(LoopbackListener& listener,
                                                       const SignInTiming& timing) {
  struct CloseOnExit {
    LoopbackListener& l;
    ~CloseOnExit() { l.close(); }
  } close_on_exit{listener};

  int flags = ::fcntl(listener.fd(), F_GETFL, 0);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return desktop::fail(os_error_text(errno));

  const auto deadline = std::chrono::steady_clock::now() + timing.limit;
  const std::string response = signed_in_response();
  for (;;) {
    // The accepted socket blocks (it does not inherit O_NONBLOCK), bounded by
    // the read wait, so a request is never answered before it was read.
    UniqueFd connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        if (std::chrono::steady_clock::now() >= deadline)
          return desktop::fail("Sign-in timed out. Please try again.");
        std::this_thread::sleep_for(timing.poll);
        continue;
      }
      return desktop::fail(os_error_text(error));
    }
    set_timeout(connection.get(), SO_RCVTIMEO, timing.read_wait);
    set_timeout(connection.get(), SO_SNDTIMEO, timing.read_wait);
    std::string request = read_request_head(connection.get());
    auto token = find_callback_token(request);
    write_all(connection.get(), response);
    finish_connection(connection.get());
    connection.reset();
    if (token && is_usable_token(*token)) return std::move(*token);
  }
}

}  // namespace auth
