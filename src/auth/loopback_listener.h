#pragma once
// The short-lived HTTP listener on 127.0.0.1 that receives the browser's
// return from the sign-in page.

#include <chrono>
#include <string>

#include "desktop/types.h"

namespace auth {

// A file descriptor closed on every way out.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct SignInTiming {
  std::chrono::milliseconds limit{180'000};    // the whole wait for the browser
  std::chrono::milliseconds poll{120};         // between accepts that found nobody
  std::chrono::milliseconds read_wait{5'000};  // for the request line of a connection
};

// The fixed page every connection gets, and the whole response around it.
extern const std::string kSignedInPage;
std::string signed_in_response();

class LoopbackListener {
 public:
  // Binds 127.0.0.1 on a port the system picks.
  static desktop::Result<LoopbackListener> bind();
  desktop::Result<uint16_t> port() const;
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  explicit LoopbackListener(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Answers every connection with the page until one brings a usable token on
// "/cb", or the limit passes ("Sign-in timed out. Please try again.").
// Closes the listener before it returns. Blocks the calling thread.
desktop::Result<std::string> wait_for_sign_in_callback(LoopbackListener& listener,
                                                       const SignInTiming& timing = {});

// The operating system's text for an errno value: "… (os error N)".
std::string os_error_text(int code);

}  // namespace auth
