#pragma once
// The application handle that commands, handlers and threads use.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "desktop/state.h"
#include "desktop/timer.h"
#include "desktop/types.h"
#include "desktop/window.h"

namespace desktop {

class App {
 public:
  virtual ~App() = default;

  // The window with that label, or null when it does not exist.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;

  // Broadcasts a named event with a JSON payload to every window's page.
  // Safe from any thread.
  virtual base::Status emit(std::string_view event, const Json& payload) = 0;

  // Asks the event loop to end; the process then exits with `code`.
  virtual base::Status request_exit(int code) = 0;

  // Runs `fn` on the main thread, after the current main-loop iteration.
  virtual void post(std::function<void()> fn) = 0;

  // Runs `fn` on the main thread once `delay` has passed (a timer of the
  // main loop; none fires after the loop has ended). Safe from any thread.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;

  // Runs `fn` on the main thread every `interval`, the first time one
  // interval from now, while the returned handle lives. A main loop that was
  // busy for several intervals runs one round when it gets back, not one per
  // interval missed. Safe from any thread.
  [[nodiscard]] virtual Timer every(std::chrono::milliseconds interval,
                                    std::function<void()> fn) = 0;

  // Runs `fn` on the main thread whenever `fd` has something to read, while
  // the returned handle lives; once the descriptor fails or the other end
  // has closed it, `fn` runs one last time and the watch ends. Main thread.
  [[nodiscard]] virtual Timer when_readable(int fd, std::function<void()> fn) = 0;

  // Runs `task` on the async runtime's worker threads; it never waits for
  // tasks that block.
  virtual void spawn(std::function<void()> task) = 0;

  StateRegistry& state() { return state_; }

 private:
  StateRegistry state_;
};

}  // namespace desktop
