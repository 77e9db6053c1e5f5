#pragma once
// The short-lived HTTP listener on 127.0.0.1 that receives the browser's
// return from the sign-in page.

#include <chrono>
#include <functional>
#include <string>

#include "desktop/types.h"
#include "platform/loopback_socket.h"

namespace auth {

// Every connection is served at once, each within its own budget, so a silent
// or slow one never holds up another, nor the deadline of the whole wait.
struct SignInTiming {
  std::chrono::milliseconds limit{180'000};       // the whole wait for the browser
  std::chrono::milliseconds request_wait{5'000};  // from accept to the whole request line
  std::chrono::milliseconds answer_wait{500};     // from the answer to the close
};

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system picks.
  static base::Result<LoopbackListener> bind();
  base::Result<uint16_t> port() const;
  const platform::Socket& socket() const { return socket_; }
  void close() { socket_.close(); }

 private:
  explicit LoopbackListener(platform::Socket socket) : socket_(std::move(socket)) {}
  platform::Socket socket_;
};

// Takes the token of a callback and says how the sign-in ended with it.
using TokenHandler = std::function<base::Status(const std::string& token)>;

// Serves the connections until one brings a usable token on "/cb", or the
// limit passes ("Sign-in timed out. Please try again."). The token goes to
// `take` before that connection is answered: with the signed-in page when it
// succeeds, else with a page holding its error, which the wait also answers.
// A request line too long to read is refused as malformed, every other
// request is answered with the signed-in page, and the wait goes on.
// Closes the listener before it returns. Blocks the calling thread.
base::Status wait_for_sign_in_callback(LoopbackListener& listener, const TokenHandler& take,
                                       const SignInTiming& timing = {});

}  // namespace auth
