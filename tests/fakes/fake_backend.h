#pragma once
// A scriptable stand-in for the backend on 127.0.0.1: the sign-in page that
// sends the browser back with a token, "/me", the streamed "/chat" and the
// speech key, and "/loop/…" that redirects to itself. Plain HTTP, or HTTPS
// with a certificate made by the test.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
class DataSink;
}  // namespace httplib

namespace fakes {

struct ChatStep {
  std::string bytes;                   // written as one piece
  std::chrono::milliseconds delay{0};  // slept before the write
  std::function<void()> before;        // runs (on the server's thread) before the write
};

struct ChatScript {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<ChatStep> steps;
  bool cut_off = false;  // end the connection mid-body after the steps (a transport failure)
  // After the steps, write nothing more and keep the connection open until the
  // backend stops: a reply that stalls.
  bool hold = false;
  // When set, writes the whole body itself (pieces through `write`, false
  // once the client has gone), whatever the status.
  std::function<void(const std::function<bool(std::string_view)>& write)> writer;
};

// "data: {"choices":[{"delta":{"content":…}}]}\n"
std::string data_line(std::string_view content);
inline constexpr std::string_view kDoneLine = "data: [DONE]\n";
// One data line per word (each its own piece), then the end mark unless `done` is false.
ChatScript words_script(const std::vector<std::string>& words, bool done = true,
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0));

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // the raw target after "?"
  std::string authorization;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeBackend {
 public:
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };
  // `port` 0 asks the system for a free one.
  explicit FakeBackend(std::optional<Tls> tls = std::nullopt, int port = 0);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string base_url() const;

  // "/signin" sends the browser to `redirect` + "?token=" + this text, as it is.
  void set_signin_token(std::string raw_value);
  // When set, "/me", "/chat" and the speech key answer 401 to any other bearer token.
  void set_valid_token(std::optional<std::string> token);
  void set_me(int status, std::string body, std::string content_type = "application/json");
  void push_chat(ChatScript script);  // used by the next "/chat", one each
  void set_default_chat(ChatScript script);
  void set_deepgram(int status, std::string body);
  // Every later "/chat" body is also appended to this file, one per line, so
  // that a test in another process can read what the program asked.
  void set_chat_log(std::string path);

  std::vector<RecordedRequest> requests() const;
  size_t count(std::string_view path) const;

  void stop();

 private:
  bool authorised(const RecordedRequest& request) const;
  ChatScript next_chat();
  void record(RecordedRequest request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;

  mutable std::mutex mutex_;
  std::string signin_token_ = "fake-session-token";
  std::optional<std::string> valid_token_;
  int me_status_ = 200;
  std::string me_body_ = R"({"email":"user@example.test","plan":"free"})";
  std::string me_type_ = "application/json";
  std::deque<ChatScript> chats_;
  ChatScript default_chat_;
  int deepgram_status_ = 200;
  std::string deepgram_body_ = R"({"expires_in":60,"key":"fake-deepgram-key","model":"nova-2"})";
  std::vector<RecordedRequest> requests_;
  bool stopping_ = false;
  std::condition_variable stopped_;
  std::string chat_log_;
};

}  // namespace fakes
