#include "auth/loopback_listener.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "auth/callback_page.h"
#include "auth/callback_token.h"

namespace auth {

base::Result<LoopbackListener> LoopbackListener::bind() {
  auto socket = platform::listen_on_loopback();
  if (!socket) return base::fail(std::move(socket.error()));
  return LoopbackListener(std::move(*socket));
}

base::Result<uint16_t> LoopbackListener::port() const {
  return platform::local_port(socket_);
}

namespace {

using Clock = std::chrono::steady_clock;

// Connections served at once; past it the oldest is dropped for a new one, so
// that a crowd of silent clients cannot keep the browser's out.
constexpr size_t kMaxConnections = 64;
constexpr int kAcceptsPerTurn = 16;

struct Connection {
  platform::Socket socket;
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
    auto got = platform::receive_some(c.socket, buffer, kMaxRequestHead - c.request.size());
    if (got.kind == platform::Transfer::Moved)
      c.request.append(buffer, got.bytes);
    else if (got.kind == platform::Transfer::PeerClosed)
      c.peer_done = true;
    else
      return got.kind == platform::Transfer::WouldBlock;
  }
  return true;
}

// Sends what is left of the answer, then takes the rest of the request until
// the peer closes: closing with unread bytes would reset the connection and
// could cost the browser the page. False once the connection is done with.
bool write_answer(Connection& c) {
  while (c.written < c.answer.size()) {
    auto sent =
        platform::send_some(c.socket, c.answer.data() + c.written, c.answer.size() - c.written);
    if (sent.kind != platform::Transfer::Moved) return sent.kind == platform::Transfer::WouldBlock;
    c.written += sent.bytes;
  }
  if (!c.answered) {
    platform::shut_down_sending(c.socket);
    c.answered = true;
  }
  // A few reads a turn, so that a peer that keeps sending holds up no one.
  char buffer[4096];
  for (int i = 0; i < 16; ++i) {
    auto got = platform::receive_some(c.socket, buffer, sizeof buffer);
    if (got.kind == platform::Transfer::Moved) continue;
    return got.kind == platform::Transfer::WouldBlock;
  }
  return true;
}

std::chrono::milliseconds wait_time(Clock::time_point until, Clock::time_point now) {
  if (until <= now) return {};
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
  return std::min<std::chrono::milliseconds>(wait, std::chrono::seconds(60));
}

}  // namespace

base::Status wait_for_sign_in_callback(LoopbackListener& listener, const TokenHandler& take,
                                       const SignInTiming& timing) {
  struct CloseOnExit {
    LoopbackListener& l;
    ~CloseOnExit() { l.close(); }
  } close_on_exit{listener};

  if (auto nonblocking = platform::make_nonblocking(listener.socket()); !nonblocking)
    return base::fail(std::move(nonblocking.error()));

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

    std::vector<platform::SocketWait> waits;
    auto until = outcome ? Clock::time_point::max() : deadline;
    for (auto& c : connections) {
      waits.push_back({&c.socket, !(c.awaits_request() || c.answered)});
      until = std::min(until, c.deadline);
    }
    if (!outcome) waits.push_back({&listener.socket()});
    auto ready = platform::wait_for_sockets(waits, wait_time(until, now));
    if (!ready) return base::fail(std::move(ready.error()));
    if (*ready == 0) continue;
    now = Clock::now();

    bool had_outcome = outcome.has_value();
    for (size_t i = 0; i < connections.size(); ++i)
      if (waits[i].ready) serve(connections[i], now);
    if (outcome && !had_outcome) {
      listener.close();
      std::erase_if(connections, [](const Connection& c) { return !c.carries_outcome; });
    }
    std::erase_if(connections, [](const Connection& c) { return c.done; });
    if (outcome || !waits.back().ready) continue;

    // A few a turn, so that those already in are read before a flood of
    // newer ones could push them out.
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
      auto accepted = platform::accept_connection(listener.socket());
      if (!accepted) return base::fail(std::move(accepted.error()));
      if (accepted->kind == platform::Accepted::NoneWaiting) break;
      if (accepted->kind == platform::Accepted::GaveUp) continue;
      if (connections.size() >= kMaxConnections) {
        connections.erase(std::min_element(
            connections.begin(), connections.end(),
            [](const Connection& a, const Connection& b) { return a.accepted < b.accepted; }));
      }
      Connection c;
      c.socket = std::move(accepted->socket);
      c.accepted = now;
      c.deadline = now + timing.request_wait;
      connections.push_back(std::move(c));
    }
  }
}

}  // namespace auth
