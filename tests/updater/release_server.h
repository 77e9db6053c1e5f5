#pragma once
// A release server on 127.0.0.1: fixed answers per path, and a record of
// which paths were asked for. A held answer sends the first half of its body
// and the rest only once the test lets it go.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater_testing {

class ReleaseServer {
 public:
  ReleaseServer() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requested_.push_back(request.path);
      // The client keeps connections for reuse; closing them lets stop() end at once.
      response.set_header("Connection", "close");
      auto it = answers_.find(request.path);
      if (it == answers_.end()) {
        response.status = 404;
        return;
      }
      response.status = it->second.status;
      if (!it->second.held) {
        response.set_content(it->second.body, "application/octet-stream");
        return;
      }
      std::string body = it->second.body;
      response.set_content_provider(body.size(), "application/octet-stream",
                                    [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                      const size_t half = body.size() / 2;
                                      if (offset < half) return sink.write(body.data(), half);
                                      std::unique_lock wait(mutex_);
                                      let_go_.wait(wait, [this] { return released_; });
                                      return sink.write(body.data() + offset, body.size() - offset);
                                    });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket already listens: early connections wait in its backlog.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReleaseServer() {
    let_go();
    server_.stop();
    thread_.join();
  }
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[path] = {status, std::move(body)};
  }
  void answer_held(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[path] = {200, std::move(body), true};
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    let_go_.notify_all();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  struct Answer {
    int status = 200;
    std::string body;
    bool held = false;
  };
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> requested_;
  std::condition_variable let_go_;
  bool released_ = false;
};

// A port on 127.0.0.1 where nothing listens: bound without listening, then
// closed, so connecting is refused at once.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace updater_testing
