#pragma once
// A backend on 127.0.0.1 whose "/chat" goes silent and keeps the connection
// open until the client hangs up: what a laptop's sleep or a network switch
// leaves of a streaming reply. "/me" answers at once. One thread per
// connection, so stalled requests never hold up another.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

enum class Stall {
  AfterFirstPiece,  // a 200 head and one data line, then nothing
  BeforeHead,       // reads the request and never answers
};

class StallingBackend {
 public:
  explicit StallingBackend(Stall stall = Stall::AfterFirstPiece);
  ~StallingBackend();
  StallingBackend(const StallingBackend&) = delete;
  StallingBackend& operator=(const StallingBackend&) = delete;

  bool running() const { return port_ > 0; }
  std::string base_url() const;

  // "/chat" requests that went silent and whose client has not hung up.
  size_t chats_held() const;
  // Waits until `n` chats are held; false after `limit`.
  bool wait_held(size_t n, std::chrono::milliseconds limit) const;
  // Waits until at most `n` chats are held, the others' clients having hung
  // up; false after `limit`.
  bool wait_held_at_most(size_t n, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd);
  void changed(int delta);

  Stall stall_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> connections_;
  size_t held_ = 0;
};

}  // namespace fakes
