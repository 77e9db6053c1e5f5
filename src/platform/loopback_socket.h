#pragma once
// TCP sockets on this machine's loopback address, for the short-lived server
// that takes the system browser's return. Every call answers at once: the
// caller waits for readiness with `wait_for_sockets`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The socket as the system knows it (a file descriptor on POSIX).
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// A socket closed on every way out.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNoSocket)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kNoSocket);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  bool valid() const { return handle_ != kNoSocket; }
  NativeSocket native() const { return handle_; }
  void close();

 private:
  NativeSocket handle_ = kNoSocket;
};

// Bound to 127.0.0.1 at a port the system picks, and listening.
std::expected<Socket, std::string> listen_on_loopback();
std::expected<uint16_t, std::string> local_port(const Socket& socket);
std::expected<void, std::string> make_nonblocking(const Socket& socket);

struct Accepted {
  enum Kind {
    Connection,   // `socket` is the new connection, non-blocking
    NoneWaiting,  // nothing to take now
    GaveUp,       // interrupted, or the peer left before it was taken: try again
  } kind;
  Socket socket = {};
};
std::expected<Accepted, std::string> accept_connection(const Socket& listener);

struct Transfer {
  enum Kind {
    Moved,       // `bytes` (at least one) were read or written
    WouldBlock,  // nothing can move now
    PeerClosed,  // the peer has closed its side (reads only)
    Failed,
  } kind;
  size_t bytes = 0;
};
// Interrupted calls are made again. Sending never raises a signal.
Transfer receive_some(const Socket& socket, char* buffer, size_t size);
Transfer send_some(const Socket& socket, const char* data, size_t size);
void shut_down_sending(const Socket& socket);

struct SocketWait {
  const Socket* socket;
  bool for_sending = false;  // else for reading
  bool ready = false;        // set by the wait, also when the socket failed or closed
};
// Waits until one of `waits` is ready or `timeout` passes and says how many
// are; an interrupted wait answers none.
std::expected<size_t, std::string> wait_for_sockets(std::vector<SocketWait>& waits,
                                                    std::chrono::milliseconds timeout);

// The system's text for an error number: "… (os error N)".
std::string os_error_text(int code);

}  // namespace platform
