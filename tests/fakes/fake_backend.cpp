/*
 * A local HTTP or HTTPS server, built on cpp-httplib, that tests drive from their own thread while
 * its handlers run on the server's worker threads. Each route first records the request, then
 * checks the bearer token when one is set, and answers from settings that the setters change under
 * the one mutex. "/chat" takes the next queued script, or the default one, and streams its steps
 * through a chunked content provider. A script with `hold` parks its thread on a condition
 * variable until stop() sets `stopping_`. stop() releases those threads, stops the server and
 * joins the listening thread, and the destructor calls it as well.
 */
#include "fake_backend.h"

#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fakes {

// Builds one event-stream line in the chat delta shape; nlohmann escapes the content, so quotes
// and control bytes stay valid JSON. "Hi" gives data: {"choices":[{"delta":{"content":"Hi"}}]}
// followed by a newline.
std::string data_line(std::string_view content) {
  nlohmann::json payload = {{"choices", {{{"delta", {{"content", content}}}}}}};
  return "data: " + payload.dump() + "\n";
}

// Each word becomes its own step with the same delay, and `done` appends kDoneLine as a last step
// with that delay too; {"Hello", " world"} with done gives three steps.
ChatScript words_script(const std::vector<std::string>& words, bool done,
                        std::chrono::milliseconds delay) {
  ChatScript script;
  for (const auto& w : words) script.steps.push_back({data_line(w), delay, {}});
  if (done) script.steps.push_back({std::string(kDoneLine), delay, {}});
  return script;
}

FakeBackend::FakeBackend(std::optional<Tls> tls, int port) {
  // The default reply exists before any route can run, so next_chat() always has a fallback.
  default_chat_ = words_script({"Hello", " world"});
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // An invalid server (for example, TLS files that do not load) leaves port_ at 0, so running()
  // reports false and no routes or thread exist.
  if (!server_->is_valid()) return;
  // One request per connection: stopping never waits for an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  // Stalled replies each hold a thread until the backend stops; the others
  // are answered all the same.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };

  // Copies what a test may inspect. The query is the raw target after the first '?', and it stays
  // empty when there is none.
  auto recorded = [](const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.authorization = req.get_header_value("Authorization");
    r.content_type = req.get_header_value("Content-Type");
    r.body = req.body;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    return r;
  };

  // The request is recorded before the check, so even rejected sign-ins are counted. The token is
  // appended after "?token=" even when the redirect already has a query.
  server_->Get("/signin", [this, recorded](const httplib::Request& req, httplib::Response& res) {
    record(recorded(req));
    if (!req.has_param("redirect")) {
      res.status = 400;
      res.set_content("missing redirect", "text/plain");
      return;
    }
    std::lock_guard lock(mutex_);
    res.set_redirect(req.get_param_value("redirect") + "?token=" + signin_token_);
  });

  // Every path under "/loop" sends the client back to itself, forever.
  server_->Get(R"(/loop/.*)",
               [this, recorded](const httplib::Request& req, httplib::Response& res) {
                 record(recorded(req));
                 // Answers with a redirect to the very path asked for, so a client that follows
                 // redirects never reaches an end.
                 res.set_redirect(req.path);
               });

  server_->Get("/me", [this, recorded](const httplib::Request& req, httplib::Response& res) {
    auto r = recorded(req);
    record(r);
    // authorised() takes mutex_ itself, so it must be called before the lock below; std::mutex is
    // not recursive and would deadlock.
    if (!authorised(r)) {
      res.status = 401;
      res.set_content("unauthorised", "text/plain");
      return;
    }
    std::lock_guard lock(mutex_);
    res.status = me_status_;
    res.set_content(me_body_, me_type_.c_str());
  });

  server_->Post("/session/deepgram-token",
                [this, recorded](const httplib::Request& req, httplib::Response& res) {
                  auto r = recorded(req);
                  record(r);
                  if (!authorised(r)) {
                    res.status = 401;
                    return;
                  }
                  std::lock_guard lock(mutex_);
                  res.status = deepgram_status_;
                  res.set_content(deepgram_body_, "application/json");
                });

  server_->Post("/chat", [this, recorded](const httplib::Request& req, httplib::Response& res) {
    auto r = recorded(req);
    record(r);
    if (!authorised(r)) {
      res.status = 401;
      res.set_content("token refused", "text/plain");
      return;
    }
    // The script is copied out under the lock and held by a shared_ptr, because the content
    // provider runs after this handler returns and must keep it alive.
    auto script = std::make_shared<ChatScript>(next_chat());
    res.status = script->status;
    // A non-2xx script without a writer becomes one plain body of its steps joined together;
    // delays, before hooks, cut_off and hold are then skipped.
    if ((script->status < 200 || script->status > 299) && !script->writer) {
      std::string body;
      for (const auto& step : script->steps) body += step.bytes;
      res.set_content(body, script->content_type.c_str());
      return;
    }
    // The offset argument is ignored: the whole script is written in a single call of the
    // provider.
    res.set_chunked_content_provider(script->content_type, [this, script](size_t,
                                                                          httplib::DataSink& sink) {
      auto write = [&](std::string_view bytes) { return sink.write(bytes.data(), bytes.size()); };
      if (script->writer) {
        script->writer(write);
      } else {
        for (const auto& step : script->steps) {
          if (step.delay.count() > 0) std::this_thread::sleep_for(step.delay);
          if (step.before) step.before();
          // A false write means the client has gone; returning false makes httplib drop the
          // connection.
          if (!write(step.bytes)) return false;
        }
      }
      // The thread waits until stop() sets stopping_, and returns at once if that has already
      // happened; returning false then closes the connection without the final chunk.
      if (script->hold) {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
        return false;
      }
      if (script->cut_off) return false;  // closes without the last chunk
      sink.done();
      return true;
    });
  });

  // Binds to loopback only. A failed bind leaves port_ at zero or below, which the next step
  // normalises to 0 so that running() is false.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
  }
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  // The constructor polls at most 5000 times at 1 ms each (about 5 s) and returns whether or not
  // the loop has started.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Wait until the accept loop runs, so the first request is never refused.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
  stop();
}

// The flag is set and the waiters are woken before the server stops, so replies parked in `hold`
// return instead of keeping their threads busy. A second call, such as the destructor after an
// explicit stop(), skips the join because the thread is no longer joinable.
void FakeBackend::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeBackend::base_url() const {
  // When the backend is not running the port part is ":0".
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeBackend::set_signin_token(std::string raw_value) {
  std::lock_guard lock(mutex_);
  signin_token_ = std::move(raw_value);
}
// nullopt turns the check off, and every request is then authorised.
void FakeBackend::set_valid_token(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  valid_token_ = std::move(token);
}
void FakeBackend::set_me(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  me_status_ = status;
  me_body_ = std::move(body);
  me_type_ = std::move(content_type);
}
void FakeBackend::push_chat(ChatScript script) {
  std::lock_guard lock(mutex_);
  chats_.push_back(std::move(script));
}
void FakeBackend::set_default_chat(ChatScript script) {
  std::lock_guard lock(mutex_);
  default_chat_ = std::move(script);
}
void FakeBackend::set_deepgram(int status, std::string body) {
  std::lock_guard lock(mutex_);
  deepgram_status_ = status;
  deepgram_body_ = std::move(body);
}

// Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
// Exact match on the path alone; the query is not part of it.
size_t FakeBackend::count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

bool FakeBackend::authorised(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  // Either no token is required, or the header must be exactly "Bearer " followed by the token.
  return !valid_token_ || request.authorization == "Bearer " + *valid_token_;
}

ChatScript FakeBackend::next_chat() {
  std::lock_guard lock(mutex_);
  // The default is returned as a copy and serves any number of requests, whereas queued scripts
  // are moved out and used once each, oldest first.
  if (chats_.empty()) return default_chat_;
  ChatScript script = std::move(chats_.front());
  chats_.pop_front();
  return script;
}

void FakeBackend::set_chat_log(std::string path) {
  std::lock_guard lock(mutex_);
  chat_log_ = std::move(path);
}

void FakeBackend::record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  // The file is opened in append mode for each "/chat" while the mutex is held, so bodies from
  // concurrent requests never interleave. Unauthorised bodies are logged too, since record() runs
  // before the token check.
  if (!chat_log_.empty() && request.path == "/chat") {
    std::ofstream log(chat_log_, std::ios::app);
    log << request.body << '\n';
  }
  requests_.push_back(std::move(request));
}

}  // namespace fakes
