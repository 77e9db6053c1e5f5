/*
 * Runs the GTK main loop that hosts the web windows and links their pages to the rest of the
 * program. Assets reach pages through the registered URI scheme, and page messages come back
 * through handle_message as commands or named operations, each answered through a Responder.
 * Events for pages are queued from any thread under events_mutex_ into batches_ and sent one batch
 * at a time: pump_events, send_batch and batch_finished pass control around that cycle on the main
 * loop. Work crosses threads with post, post_after and spawn, and callbacks that may outlive the
 * host check a weak pointer to alive_. create() must come before run(), which builds the windows
 * inside the loop.
 */
#include "desktop/gtk/gtk_host.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#undef Status  // Xlib's macro, not ours
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/json_parse.h"
#include "desktop/gtk/bridge_script.h"
#include "desktop/gtk/engine_features.h"
#include "desktop/gtk/web_window.h"
#include "desktop/task_pool.h"

namespace desktop::gtk {

namespace {

// Compact, single-line output; invalid UTF-8 is replaced instead of raising an error.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One-shot source callback; the function itself is freed by free_posted when the source goes, not
// here.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

// Same as run_posted, but keeps the source for every() until its handle destroys it.
gboolean run_repeating(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_CONTINUE;
}

// The function runs on hang-up and error too, so it can see the end of input before the source is
// dropped.
gboolean run_on_readable(gint, GIOCondition condition, gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // A failed or closed descriptor would be readable for ever.
  return (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Negative delays become 0 and very long ones G_MAXUINT: -5 ms runs at the loop's next turn.
guint to_interval(std::chrono::milliseconds ms) {
  return static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(ms.count(), 0, G_MAXUINT));
}

// Destroy notify for every source made here: takes the heap function back so it is deleted exactly
// once, whether it ran or not.
void free_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
}

// Serves only URIs equal to kOrigin or under kOrigin plus a slash; anything else, and any asset
// serve_asset refuses, ends the request with G_IO_ERROR_NOT_FOUND and the reason as its message.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string expected_prefix = std::string(kOrigin) + "/";
  auto refuse = [&](const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!uri ||
      !(std::string_view(uri).starts_with(expected_prefix) || std::string_view(uri) == kOrigin)) {
    refuse("unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = host->config().serve_asset(path ? path : "/");
  if (!asset) {
    refuse(asset.error().c_str());
    return;
  }
  // The body moves to the heap and GBytes owns it from here, so its bytes are handed to the stream
  // without a copy and freed when the bytes are.
  auto body = std::make_unique<std::string>(std::move(asset->body));
  gsize length = body->size();
  const char* bytes = body->data();
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes, length,
      [](gpointer p) { std::unique_ptr<std::string> owned(static_cast<std::string*>(p)); },
      body.release());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  // The policy header is sent only for assets that carry one; the content type goes both into the
  // response and into the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset->content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset->content_security_policy->c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// Hands the session an existing view, the first window's, instead of making a new one; with no
// windows left it gets null.
WebKitWebView* Host::automation_view(WebKitAutomationSession*, gpointer data) {
  // The session drives our existing windows, the overlay first.
  auto* host = static_cast<Host*>(data);
  return host->windows_.empty() ? nullptr : host->windows_.front()->view();
}

void Host::automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* host = static_cast<Host*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "lumvo");
  unsigned major = 0, minor = 0, micro = 0;
  // Fields that do not parse stay 0: "1.4" gives 1.4.0.
  std::sscanf(host->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), host);
}

// The GLib main loop and the task pool live together so their order of teardown is fixed in one
// place.
struct Host::Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<TaskPool> pool{std::in_place};
  ~Loop() {
    pool.reset();  // every task ends before the loop goes
    g_main_loop_unref(loop);
  }
};

// The id of the constructing thread is kept as the main thread, against which later calls check
// where they run.
Host::Host(HostConfig config)
    : config_(std::move(config)),
      main_thread_(std::this_thread::get_id()),
      loop_(std::make_unique<Loop>()) {
  install_builtin_operations();
}

// alive_ goes first so guarded callbacks do nothing; the batch timer goes because its user data is
// this object; the windows go before the context they were made with.
Host::~Host() {
  alive_.reset();  // a script that ends while the windows go finds no host
  if (batch_timer_ != 0) g_source_remove(batch_timer_);
  windows_.clear();
  if (context_) g_object_unref(context_);
}

// Painting is chosen first, while the environment can still change before any thread starts; only
// the X11 backend is allowed. The scheme is registered as secure and CORS-enabled before any
// window exists.
base::Result<std::unique_ptr<Host>> Host::create(HostConfig config) {
  choose_painting();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return base::fail("cannot open the X11 display (is DISPLAY set?)");
  WebKitWebContext* context = new_web_context();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (!config.web_extensions_dir.empty())
    webkit_web_context_set_web_extensions_directory(context, config.web_extensions_dir.c_str());
  std::unique_ptr<Host> host(new Host(std::move(config)));
  host->context_ = context;
  // The handler gets the bare host pointer with no destroy notify; the context holding it is
  // released in the destructor.
  webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, host.get(), nullptr);
  if (host->config_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), host.get());
  }
  return host;
}

// Every window after the first is made related to the first one's view, so all share its web
// process. All are created and watched for caret blinking before any is mapped, and the hook sees
// each window before loading starts.
base::Status Host::create_windows() {
  caret_blink_ = std::make_unique<CaretBlink>();
  WebKitWebView* related = nullptr;
  for (const auto& spec : config_.windows) {
    auto window = WebWindow::create(*this, spec, related);
    if (!window) return base::fail("failed to create window " + spec.label);
    if (!related) related = window->view();
    caret_blink_->watch(window->widget());
    windows_.push_back(window);
  }
  for (auto& w : windows_) {
    w->map_hidden();
    if (window_created_hook_) window_created_hook_(*this, *w);
  }
  load_windows();
  return {};
}

constexpr std::chrono::milliseconds kLoadRestAfter{2000};

// The first window's page loads alone, the others once it has begun its
// first frame (the bridge says so), or after kLoadRestAfter in any case: the
// views share one web process, whose main thread otherwise ran the second
// page's start-up before the first page's first frame, and the overlay came on
// screen a fifth of a second later.
void Host::load_windows() {
  if (windows_.empty()) return;
  windows_.front()->load();
  // The timer and the first-frame message race; load_rest runs once, for whichever comes first,
  // and not at all once the host is gone.
  post_after(kLoadRestAfter, [this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) load_rest();
  });
}

void Host::load_rest() {
  // The second call, from the timer or from the message, finds the flag set and returns.
  if (std::exchange(rest_loaded_, true)) return;
  for (size_t i = 1; i < windows_.size(); ++i) windows_[i]->load();
}

// Window creation is posted so it runs inside the loop. ready tells a creation failure apart from
// a loop that quit before the posted work ran; only a failure becomes an error, otherwise
// exit_code_ is returned.
base::Result<int> Host::run() {
  base::Status created;
  bool ready = false;
  post([&] {
    created = create_windows();
    ready = true;
    if (!created) {
      g_main_loop_quit(loop_->loop);
      return;
    }
    if (setup_hook_) setup_hook_(*this);
  });
  g_main_loop_run(loop_->loop);
  if (ready && !created) return base::fail(created.error());
  return exit_code_;
}

// Looks windows_ up by label through on_main; null when no window has that label.
std::shared_ptr<Window> Host::get_window(std::string_view label) {
  return on_main(*this, [&]() -> std::shared_ptr<Window> {
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  });
}

namespace {
// One event as an element of the JSON array a batch hands over (each
// element followed by a comma; the batch drops the last).
std::string dispatch_call(std::string_view event, const Json& payload) {
  // Event "x" with payload {"a":1} becomes ["x",{"a":1}], with its trailing comma.
  return "[" + dump(Json(std::string(event))) + "," + dump(payload) + "],";
}
}  // namespace

// An empty target is what emit queues, so emit_to refuses it to keep the two apart.
base::Status Host::emit(std::string_view event, const Json& payload) {
  queue_event(dispatch_call(event, payload), {});
  return {};
}

base::Status Host::emit_to(std::string_view target, std::string_view event, const Json& payload) {
  if (target.empty()) return base::fail("no target window");
  queue_event(dispatch_call(event, payload), std::string(target));
  return {};
}

// Callable from any thread. Only the first event since the last pump posts a new pump; pump_events
// clears the flag under the same lock, so an event queued after that posts again.
void Host::queue_event(std::string call, std::string target) {
  bool wake;
  {
    std::lock_guard lock(events_mutex_);
    batches_.add(std::move(call), std::move(target));
    wake = !pump_posted_;
    pump_posted_ = true;
  }
  if (wake) {
    post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) pump_events();
    });
  }
}

// Sends the next batch when it may go, or arms the timer for when it may.
void Host::pump_events() {
  // A pending timer that fires no later than the new time is kept; a sooner time replaces it. The
  // wait rounds up, so the timer never fires early: 2.3 ms becomes 3 ms.
  auto now = EventBatches::Clock::now();
  std::optional<EventBatches::Clock::time_point> when;
  {
    std::lock_guard lock(events_mutex_);
    pump_posted_ = false;
    when = batches_.next_send(now);
  }
  if (!when) return;
  if (*when <= now) {
    send_batch(now);
    return;
  }
  if (batch_timer_ != 0) {
    if (batch_timer_at_ <= *when) return;
    g_source_remove(batch_timer_);
  }
  batch_timer_at_ = *when;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*when - now);
  batch_timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
                                    batch_timer_fired, this, nullptr);
}

// The id is cleared first because returning G_SOURCE_REMOVE ends the source, and pump_events must
// not remove it again.
int Host::batch_timer_fired(gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->batch_timer_ = 0;
  host->pump_events();
  return G_SOURCE_REMOVE;
}

// A batch sent now makes any armed timer pointless. Targets pair each window's identity with its
// label, and the batch is taken under the lock.
void Host::send_batch(EventBatches::Clock::time_point now) {
  if (batch_timer_ != 0) {
    g_source_remove(batch_timer_);
    batch_timer_ = 0;
  }
  std::vector<EventBatches::Target> targets;
  targets.reserve(windows_.size());
  for (auto& w : windows_) targets.push_back({w.get(), w->label()});
  EventBatches::Batch batch;
  {
    std::lock_guard lock(events_mutex_);
    batch = batches_.take(now, targets);
  }
  // Each window's part is one call of the same page function with the events
  // as a JSON array; it still dispatches every event on its own and in order,
  // and says how long it ran by the page's clock; its end, or its failure,
  // lets the next batch come.
  for (auto& part : batch.deliveries) {
    for (auto& w : windows_) {
      if (w.get() != part.key) continue;
      std::string& events = part.script;
      // Each element ends with a comma, so swapping the last for ']' and prepending '[' turns
      // ["a",1],["b",2], into [["a",1],["b",2]].
      events.back() = ']';  // the last element's comma
      events.insert(events.begin(), '[');
      w->dispatch_events(events, [this, alive = std::weak_ptr<int>(alive_), number = batch.number,
                                  key = part.key](std::optional<double> ran_ms) {
        if (alive.expired()) return;
        // A missing or non-finite run time from the page is passed on as no duration at all.
        std::optional<EventBatches::Clock::duration> ran;
        if (ran_ms && std::isfinite(*ran_ms))
          ran = std::chrono::duration_cast<EventBatches::Clock::duration>(
              std::chrono::duration<double, std::milli>(*ran_ms));
        batch_finished(number, key, ran);
      });
      break;
    }
  }
  // When no window received anything, nothing will call batch_finished, so the next batch is
  // sought at once.
  if (batch.deliveries.empty()) pump_events();
}

void Host::batch_finished(uint64_t number, const void* window,
                          std::optional<EventBatches::Clock::duration> ran) {
  {
    std::lock_guard lock(events_mutex_);
    batches_.finished(number, window, EventBatches::Clock::now(), ran);
  }
  pump_events();
}

// Posted, so any thread may ask; the code is set on the main loop just before it quits.
base::Status Host::request_exit(int code) {
  post([this, code] {
    exit_code_ = code;
    g_main_loop_quit(loop_->loop);
  });
  return {};
}

// Safe to call from any thread because the function only runs on the loop; whether it ran or not,
// free_posted deletes it once the source goes.
void Host::post(std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, owned.release(), free_posted);
}

void Host::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  g_timeout_add_full(G_PRIORITY_DEFAULT, to_interval(delay), run_posted, owned.release(),
                     free_posted);
}

Timer Host::every(std::chrono::milliseconds interval, std::function<void()> fn) {
  // GLib sets a time-out's next expiry from the time it was dispatched, so a
  // stalled loop gets one round back rather than a backlog.
  GSource* source = g_timeout_source_new(to_interval(interval));
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  g_source_set_callback(source, run_repeating, owned.release(), free_posted);
  g_source_attach(source, nullptr);
  // The handle keeps its own reference, so cancelling after the loop has
  // ended, or twice, is harmless; a round running meanwhile keeps the
  // function alive until it returns.
  return Timer([source] {
    g_source_destroy(source);
    g_source_unref(source);
  });
}

// Hang-up and error are watched along with input so the reader learns the descriptor has ended;
// run_on_readable then drops the source.
Timer Host::when_readable(int fd, std::function<void()> fn) {
  GSource* source =
      g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  g_source_set_callback(source, G_SOURCE_FUNC(run_on_readable), owned.release(), free_posted);
  g_source_attach(source, nullptr);
  return Timer([source] {
    g_source_destroy(source);
    g_source_unref(source);
  });
}

// The task runs on a pool thread, not on the loop; anything it touches on the loop must go through
// post.
void Host::spawn(std::function<void()> task) {
  loop_->pool->post(std::move(task));
}

void Host::dispatch_window_event(WebWindow& window, WindowEvent event) {
  if (window_event_handler_) window_event_handler_(*this, window, event);
}

void Host::window_closed(WebWindow& window) {
  // Closing a window destroys it; the program ends with its last window.
  std::shared_ptr<WebWindow> keep;
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == &window) {
      keep = *it;
      windows_.erase(it);
      break;
    }
  }
  if (keep) {
    post([keep] {});  // destroyed after the signal handler returns
    {
      std::lock_guard lock(events_mutex_);
      // Batches held for the closed window are dropped under the lock, then the pump runs so that
      // what was waiting on that window can go on.
      batches_.forget(keep.get(), EventBatches::Clock::now());
    }
    pump_events();
  }
  // Closing the last window ends the program with code 0.
  if (windows_.empty()) request_exit(0);
}

// A link opens only when the configured check, if there is one, accepts it and an opener is set.
void Host::open_link_externally(const std::string& uri) {
  if (config_.check_opener_url && !config_.check_opener_url(uri)) return;
  if (link_opener_) link_opener_(uri);
}

void Host::handle_message(WebWindow& window, std::string text,
                          std::function<void(std::string)> send) {
  // Replies are wrapped as {"ok":...} or {"err":...}; since operations may finish on pool threads,
  // a reply made off the main thread is posted back before send runs.
  auto sink = [this, send = std::move(send)](base::Result<std::string> result) mutable {
    // The success text is already JSON and goes in as is; the error message is encoded as a JSON
    // string.
    std::string out = result ? "{\"ok\":" + *result + "}"
                             : "{\"err\":" + Responder::dump_json(Json(result.error())) + "}";
    if (on_main_thread()) {
      send(std::move(out));
    } else {
      post([send = std::move(send), out = std::move(out)]() mutable { send(std::move(out)); });
    }
  };
  auto responder = std::make_shared<Responder>(std::move(sink));
  auto parsed = base::parse_json(text);
  if (!parsed) {
    responder->reject("malformed bridge message: " + parsed.error());
    return;
  }
  Json& message = *parsed;
  if (!message.is_object() || !message.contains("name") || !message["name"].is_string()) {
    responder->reject("malformed bridge message");
    return;
  }
  std::string name = message["name"].get<std::string>();
  // Any window may send the first-frame message, but only the first window's loads the rest; the
  // reply is null either way.
  if (name == kFirstFrameMessage) {
    if (!windows_.empty() && windows_.front().get() == &window) load_rest();
    responder->resolve(nullptr);
    return;
  }
  // Missing args become an empty object, and present ones are moved out of the parsed message.
  Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
  bool local = window.shows_local_page();
  // A name with a colon is an operation, whose permission is decided in run_operation; any other
  // name is a command, open only to pages that show local content.
  if (name.find(':') != std::string::npos) {
    run_operation(window, name, args, responder);
    return;
  }
  if (!local) {
    // Only our own pages may call the host.
    responder->reject("Command " + name + " not allowed by ACL");
    return;
  }
  Invocation call{name, std::move(args), window.shared_from_this(), responder};
  // A command nobody handles, or no handler at all, is rejected as not found.
  bool handled = command_handler_ && command_handler_(*this, call);
  if (!handled) responder->reject(command_not_found_text(name));
}

// Permission comes from check_operation when it is configured, otherwise only local pages may
// call. Then the maps are tried in order (blocking, deferred, immediate), so a name found in an
// earlier map never reaches a later one.
void Host::run_operation(WebWindow& window, const std::string& name, const Json& args,
                         const std::shared_ptr<Responder>& responder) {
  bool local = window.shows_local_page();
  if (config_.check_operation) {
    if (auto allowed = config_.check_operation(name, local, window.label()); !allowed) {
      responder->reject(allowed.error());
      return;
    }
  } else if (!local) {
    responder->reject("Command " + name + " not allowed by ACL");
    return;
  }
  if (auto blocking = blocking_operations_.find(name); blocking != blocking_operations_.end()) {
    // args is copied into the task because it runs later on the pool; the shared responder
    // outlives this call until the reply.
    spawn([op = blocking->second, args, responder] { responder->reply(op(args)); });
    return;
  }
  if (auto deferred = deferred_operations_.find(name); deferred != deferred_operations_.end()) {
    deferred->second(*this, window, args,
                     [responder](base::Result<Json> result) { responder->reply(result); });
    return;
  }
  auto it = operations_.find(name);
  if (it == operations_.end()) {
    responder->reject("operation " + name + " is not provided by this build");
    return;
  }
  responder->reply(it->second(*this, window, args));
}

}  // namespace desktop::gtk
