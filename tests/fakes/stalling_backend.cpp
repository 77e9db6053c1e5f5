/*
 * Serves plain HTTP/1.1 on a loopback port. The constructor binds a kernel-chosen port and starts
 * an acceptor thread, which polls every tick and gives each accepted connection its own thread
 * running serve. serve reads one whole request. It answers "/me" at once and any other path except
 * "/chat" with 404. For "/chat" it may first send a head and one data line, then holds the
 * connection, counted in held_ under mutex_, until the client hangs up or stopping_ is set. The
 * wait methods block on cv_, which changed notifies on every count change. The destructor joins
 * the acceptor before the connection threads, so no thread is added while those are joined.
 */
#include "stalling_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_backend.h"

namespace fakes {

namespace {

// Poll timeout for the acceptor and for every held connection; it bounds how long each loop takes
// to notice stopping_, about 20 ms.
constexpr auto kTick = std::chrono::milliseconds(20);

// Loops because send may write only part of the buffer. MSG_NOSIGNAL makes a peer that hung up
// give a failed send instead of SIGPIPE. Returns false on an error or a zero-byte write.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The request line's path, after the head and the body were read whole.
std::string read_request(int fd) {
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  // Reads until the blank line that ends the head. A closed or failed socket gives an empty path,
  // which serve answers with 404.
  while (head_end == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    data.append(buffer, static_cast<size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  size_t length = 0;
  // Only these two spellings of the header are recognised, and only when found before the end of
  // the head; otherwise the body is taken as empty.
  for (std::string_view key : {"Content-Length:", "content-length:"}) {
    auto at = data.find(key);
    if (at != std::string::npos && at < head_end) length = std::stoul(data.substr(at + key.size()));
  }
  // Needs the head, its 4-byte terminator and the body: head_end 100 with a Content-Length of 20
  // needs 124 bytes in data.
  while (data.size() < head_end + 4 + length) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    data.append(buffer, static_cast<size_t>(n));
  }
  // "GET /chat HTTP/1.1" gives "/chat"; a query string would stay part of the path.
  auto first_space = data.find(' ');
  auto second_space = data.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return {};
  return data.substr(first_space + 1, second_space - first_space - 1);
}

}  // namespace

// On any socket, bind, listen or getsockname failure port_ stays 0, running() is false and no
// thread starts.
StallingBackend::StallingBackend(Stall stall) : stall_(stall) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // With sin_port left at 0 the kernel picks the port, and getsockname then reads it back into
  // address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Setting stopping_ ends the acceptor within one tick and each held connection within one tick of
// its own poll.
StallingBackend::~StallingBackend() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and joined without it, because serving threads take mutex_ in
    // changed and would otherwise deadlock.
    connections.swap(connections_);
  }
  for (auto& c : connections) c.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string StallingBackend::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

size_t StallingBackend::chats_held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

// The predicate is checked before waiting and again after each wakeup. It returns true as soon as
// it holds, even at once, and otherwise gives the predicate's value when the limit runs out.
bool StallingBackend::wait_held(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return held_ >= n; });
}

bool StallingBackend::wait_held_at_most(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return held_ <= n; });
}

void StallingBackend::changed(int delta) {
  {
    std::lock_guard lock(mutex_);
    // The sum goes through a signed long so that a delta of -1 lowers the unsigned count.
    held_ = static_cast<size_t>(static_cast<long>(held_) + delta);
  }
  cv_.notify_all();
}

void StallingBackend::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Timeouts and poll errors both just loop back to test stopping_.
    if (::poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void StallingBackend::serve(int fd) {
  std::string path = read_request(fd);
  if (path == "/me") {
    std::string body = R"({"email":"user@example.test","plan":"free"})";
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  } else if (path == "/chat") {
    // With BeforeHead nothing is sent, and the chat counts as held right after its request was
    // read.
    bool answered = true;
    if (stall_ == Stall::AfterFirstPiece)
      answered = send_all(fd,
                          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                          "Connection: close\r\n\r\n" +
                              data_line("first"));
    if (answered) {
      // Counted only once the head was sent or none was due. A failed send closes the socket
      // without touching held_.
      changed(+1);
      // Silent from here on; only the client hanging up (or the end of the
      // test) ends the connection.
      while (!stopping_) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        int ready = ::poll(&p, 1, static_cast<int>(kTick.count()));
        if (ready == 0) continue;
        char byte;
        // recv returning 0 (an orderly close) or an error means the client left. Bytes the client
        // still sends are read one at a time and dropped.
        if (ready < 0 || ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) break;
      }
      changed(-1);
    }
  } else {
    // Also the answer when the request could not be read, since that gives an empty path.
    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  ::close(fd);
}

}  // namespace fakes
