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
class Responder {
 public:
  using Sink = std::function<void(Result<Json>)>;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}

  void reply(Result<Json> result) {
    if (done_.exchange(true)) return;
    sink_(std::move(result));
  }
  void resolve(Json value) { reply(std::move(value)); }
  void reject(std::string text) { reply(fail(std::move(text))); }
  bool replied() const { return done_.load(); }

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
