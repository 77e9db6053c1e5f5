#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "auth/callback_page.h"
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

base::Result<LoopbackListener> LoopbackListener::bind() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return base::fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return base::fail(os_error_text(errno));
  if (::listen(fd.get(), 128) != 0) return base::fail(os_error_text(errno));
  return LoopbackListener(std::move(fd));
}

base::Result<uint16_t> LoopbackListener::port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return base::fail(os_error_text(errno));
  return ntohs(address.sin_port);
}

namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once; past it the oldest is dropped for a new one, so
// that a crowd of silent clients cannot keep the browser's out.
constexpr size_t kMaxConnections = 64;
constexpr int kAcceptsPerTurn = 16;

struct Connection {
  UniqueFd fd;
  Clock::time_point accepted;
  Clock::time_point deadline;  // of the request line, then of the answer
  std::string request;
  bool peer_done = false;
  std::string answer;  // empty while the request line is awaited
  size_t written = 0;
  bool answered = false;  // written whole, and our side shut down
  bool done = false;      // to be closed
  bool carries_outcome = false;

  bool awaits_request() const { return answer.empty(); }
};

void answer(Connection& c, std::string response, Clock::time_point now,
            const SignInTiming& timing) {
  c.answer = std::move(response);
  c.deadline = now + timing.answer_wait;
}

// Takes what has come of the request. False when the peer is gone.
bool read_request(Connection& c) {
  char buffer[kMaxRequestHead];
  while (!c.peer_done && c.request.size() < kMaxRequestHead &&
         request_head_state(c.request, false) == RequestHead::Partial) {
    ssize_t n = ::recv(c.fd.get(), buffer, kMaxRequestHead - c.request.size(), 0);
    if (n > 0) {
      c.request.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      c.peer_done = true;
    } else if (errno == EINTR) {
      continue;
    } else {
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }
  return true;
}

// Sends what is left of the answer, then takes the rest of the request until
// the peer closes: closing with unread bytes would reset the connection and
// could cost the browser the page. False once the connection is done with.
bool write_answer(Connection& c) {
  while (c.written < c.answer.size()) {
    ssize_t n =
        ::send(c.fd.get(), c.answer.data() + c.written, c.answer.size() - c.written, MSG_NOSIGNAL);
    if (n > 0) {
      c.written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  if (!c.answered) {
    ::shutdown(c.fd.get(), SHUT_WR);
    c.answered = true;
  }
  // A few reads a turn, so that a peer that keeps sending holds up no one.
  char buffer[4096];
  for (int i = 0; i < 16; ++i) {
    ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

int poll_timeout(Clock::time_point until, Clock::time_point now) {
  if (until <= now) return 0;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<decltype(wait)>(wait, 60'000));
}

}  // namespace

base::Status wait_for_sign_in_callback(LoopbackListener& listener, const TokenHandler& take,
                                       const SignInTiming& timing) {
  struct CloseOnExit {
    LoopbackListener& l;
    ~CloseOnExit() { l.close(); }
  } close_on_exit{listener};

  int flags = ::fcntl(listener.fd(), F_GETFL, 0);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return base::fail(os_error_text(errno));

  const auto deadline = Clock::now() + timing.limit;
  std::vector<Connection> connections;
  // Set once a token was taken; from then on only its connection is served.
  std::optional<base::Status> outcome;

  auto serve = [&](Connection& c, Clock::time_point now) {
    if (c.awaits_request()) {
      if (!read_request(c)) {
        c.done = true;
        return;
      }
      switch (request_head_state(c.request, c.peer_done)) {
        case RequestHead::Partial:
          return;
        case RequestHead::TooLong:
          answer(c, bad_request_response(), now, timing);
          break;
        case RequestHead::Complete:
          if (auto token = find_callback_token(c.request);
              token && is_usable_token(*token) && !outcome) {
            // The browser is told the outcome only once the token is stored.
            auto taken = take(*token);
            answer(c, taken ? signed_in_response() : sign_in_failed_response(taken.error()),
                   Clock::now(), timing);
            outcome = std::move(taken);
            c.carries_outcome = true;
          } else {
            answer(c, signed_in_response(), now, timing);
          }
          break;
      }
    }
    if (!write_answer(c)) c.done = true;
  };

  for (;;) {
    auto now = Clock::now();
    if (!outcome && now >= deadline) return base::fail("Sign-in timed out. Please try again.");
    // A request line that has not come in time counts as an empty request;
    // an answer not taken in time is given up.
    for (auto& c : connections)
      if (c.awaits_request() && now >= c.deadline) answer(c, signed_in_response(), now, timing);
    std::erase_if(connections, [&](const Connection& c) { return now >= c.deadline; });
    if (outcome && connections.empty()) return *outcome;

    std::vector<pollfd> fds;
    auto until = outcome ? Clock::time_point::max() : deadline;
    for (auto& c : connections) {
      short events = c.awaits_request() || c.answered ? POLLIN : POLLOUT;
      fds.push_back({c.fd.get(), events, 0});
      until = std::min(until, c.deadline);
    }
    if (!outcome) fds.push_back({listener.fd(), POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), poll_timeout(until, now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::fail(os_error_text(errno));
    if (ready == 0) continue;
    now = Clock::now();

    bool had_outcome = outcome.has_value();
    for (size_t i = 0; i < connections.size(); ++i)
      if (fds[i].revents != 0) serve(connections[i], now);
    if (outcome && !had_outcome) {
      listener.close();
      std::erase_if(connections, [](const Connection& c) { return !c.carries_outcome; });
    }
    std::erase_if(connections, [](const Connection& c) { return c.done; });
    if (outcome || fds.back().revents == 0) continue;

    // A few a turn, so that those already in are read before a flood of
    // newer ones could push them out.
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      UniqueFd accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (accepted.get() < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        return base::fail(os_error_text(error));
      }
      if (connections.size() >= kMaxConnections) {
        connections.erase(std::min_element(
            connections.begin(), connections.end(),
            [](const Connection& a, const Connection& b) { return a.accepted < b.accepted; }));
      }
      Connection c;
      c.fd = std::move(accepted);
      c.accepted = now;
      c.deadline = now + timing.request_wait;
      connections.push_back(std::move(c));
    }
  }
}

}  // namespace auth
