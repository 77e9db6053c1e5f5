#pragma once
// One command call from a page and the way its single reply goes back.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "desktop/types.h"
#include "desktop/window.h"

namespace desktop {

// Sends exactly one reply; later calls are ignored. Safe from any thread.
// A reply travels as JSON text, so records keep the key order they were
// built with.
class Responder {
 public:
  using Sink = std::function<void(base::Result<std::string>)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}

  void reply_text(base::Result<std::string> json_text) {
    if (done_.exchange(true)) return;
    sink_(std::move(json_text));
  }
  void reply(const base::Result<Json>& result) {
    if (result)
      reply_text(dump_json(*result));
    else
      reply_text(base::fail(result.error()));
  }
  void resolve(const Json& value) { reply_text(dump_json(value)); }
  void reject(std::string text) { reply_text(base::fail(std::move(text))); }
  bool replied() const { return done_.load(); }

  // Compact JSON; invalid UTF-8 in texts is replaced rather than thrown on.
  template <class J>
  static std::string dump_json(const J& value) {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
  }

 private:
  Sink sink_;
  std::atomic<bool> done_{false};
};

struct Invocation {
  std::string name;
  Json args = Json::object();
  std::shared_ptr<Window> window;  // the window whose page called; may be null
  std::shared_ptr<Responder> responder;
};

class App;

// Returns false when the name is not a command of the handler; the framework
// then answers with its not-found text.
using CommandHandler = std::function<bool(App&, Invocation&)>;

std::string command_not_found_text(std::string_view name);

}  // namespace desktop
