#pragma once
// The desktop framework on GTK 3 and WebKitGTK (X11): the event loop, the
// windows with their web views, the page bridge, event broadcast and the
// asset server. Framework operations the page may call are looked up in an
// operation table and checked against the permission list first.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "desktop/event_batches.h"
#include "desktop/gtk/caret_blink.h"
#include "desktop/host_config.h"
#include "desktop/invocation.h"
#include "desktop/window_event.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitAutomationSession WebKitAutomationSession;
typedef void* gpointer;

namespace desktop::gtk {

class WebWindow;
struct WebWindowSignals;

// A framework operation: runs on the main thread for the calling window.
using Operation = std::function<base::Result<Json>(App&, Window& caller, const Json& args)>;
// One that answers later, on the main thread, through `reply` (exactly once).
using DeferredOperation = std::function<void(App&, Window& caller, const Json& args,
                                             std::function<void(base::Result<Json>)> reply)>;

class Host : public App {
 public:
  // Initialises the toolkit (X11 forced). Fails when no display can be opened.
  static base::Result<std::unique_ptr<Host>> create(HostConfig config);
  ~Host() override;

  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  void set_window_event_handler(std::function<void(App&, Window&, WindowEvent)> handler) {
    window_event_handler_ = std::move(handler);
  }
  void set_setup_hook(std::function<void(App&)> hook) { setup_hook_ = std::move(hook); }
  // Called for each window right after it is created, before setup.
  void set_window_created_hook(std::function<void(App&, Window&)> hook) {
    window_created_hook_ = std::move(hook);
  }
  void add_operation(std::string name, Operation op) {
    operations_[std::move(name)] = std::move(op);
  }
  // An operation that may block (the network): runs on the async runtime and
  // replies when it ends.
  void add_blocking_operation(std::string name,
                              std::function<base::Result<Json>(const Json& args)> op) {
    blocking_operations_[std::move(name)] = std::move(op);
  }

  // Runs the event loop: creates the windows when it is ready, calls the
  // setup hook, and returns the exit code once an exit is requested.
  base::Result<int> run();

  // App
  std::shared_ptr<Window> get_window(std::string_view label) override;
  base::Status emit(std::string_view event, const Json& payload) override;
  // An event for the window of that label alone, in order with the others.
  base::Status emit_to(std::string_view target, std::string_view event, const Json& payload);
  base::Status request_exit(int code) override;
  void post(std::function<void()> fn) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  Timer every(std::chrono::milliseconds interval, std::function<void()> fn) override;
  Timer when_readable(int fd, std::function<void()> fn) override;
  void spawn(std::function<void()> task) override;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  const HostConfig& config() const { return config_; }
  WebKitWebContext* web_context() const { return context_; }

  // Where links leaving the page go (the URL opener).
  void set_link_opener(std::function<void(const std::string&)> opener) {
    link_opener_ = std::move(opener);
  }
  std::vector<std::shared_ptr<WebWindow>> windows() const { return windows_; }

 private:
  // What a window's signals report, called by the window alone.
  friend struct WebWindowSignals;
  void handle_message(WebWindow& window, std::string text, std::function<void(std::string)> reply);
  void dispatch_window_event(WebWindow& window, WindowEvent event);
  void window_closed(WebWindow& window);
  void open_link_externally(const std::string& uri);

  explicit Host(HostConfig config);
  base::Status create_windows();
  void load_windows();
  void load_rest();
  void run_operation(WebWindow& window, const std::string& name, const Json& args,
                     const std::shared_ptr<Responder>& responder);
  void install_builtin_operations();
  static void automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer);

  HostConfig config_;
  // The web process of both windows, with its settings (see create()); the
  // windows go before it.
  WebKitWebContext* context_ = nullptr;
  std::thread::id main_thread_;
  struct Loop;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<CaretBlink> caret_blink_;  // made with the windows, outlives them
  std::vector<std::shared_ptr<WebWindow>> windows_;
  CommandHandler command_handler_;
  std::function<void(App&, Window&, WindowEvent)> window_event_handler_;
  std::function<void(App&)> setup_hook_;
  std::function<void(App&, Window&)> window_created_hook_;
  std::map<std::string, Operation, std::less<>> operations_;
  std::map<std::string, DeferredOperation, std::less<>> deferred_operations_;
  std::map<std::string, std::function<base::Result<Json>(const Json&)>, std::less<>>
      blocking_operations_;
  std::function<void(const std::string&)> link_opener_;
  int exit_code_ = 0;
  bool rest_loaded_ = false;  // the windows after the first

  // Host events to the pages (see event_batches.h).
  void queue_event(std::string call, std::string target);
  void pump_events();
  void send_batch(EventBatches::Clock::time_point now);
  void batch_finished(uint64_t number, const void* window,
                      std::optional<EventBatches::Clock::duration> ran);
  static int batch_timer_fired(gpointer data);
  std::mutex events_mutex_;
  EventBatches batches_;      // guarded by events_mutex_
  bool pump_posted_ = false;  // guarded by events_mutex_
  unsigned batch_timer_ = 0;  // main thread: the armed GLib timeout, if any
  EventBatches::Clock::time_point batch_timer_at_;
  // Expires with the host: callbacks that may come later check it first.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Runs `fn` on the main thread and waits for its result.
template <class F>
auto on_main(Host& host, F&& fn) -> decltype(fn());

}  // namespace desktop::gtk

#include "desktop/gtk/on_main.inl"
