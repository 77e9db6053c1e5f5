/*
 * Implements PortalBus: a private session-bus connection, interface version lookup, per-process
 * tokens, and the blocking portal request. request merges the leading arguments and the options
 * into one call. Before calling, it subscribes to Request.Response in a private main context
 * pushed for the calling thread. It then iterates that context until a Response with the returned
 * request path arrives or a timer fires; on timeout it closes the request. PrivateContext and
 * Responses live only for one request, and their order of declaration there fixes the order in
 * which they are torn down. take_error turns each GError met here into text and frees it.
 */
#include "platform/wayland/portal_session.h"

#include <unistd.h>

#include <atomic>
#include <optional>

#include <fmt/format.h>

namespace platform::portal {
namespace {

// Timeout of each synchronous D-Bus call here; it is separate from a request's deadline, which
// governs only the wait for the Response signal.
constexpr int kCallTimeoutMs = 10'000;

// A main context of the calling thread's own, made its default while this
// object lives, so that signal subscriptions made meanwhile are delivered
// here and nowhere else.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) {
    // Must be popped on the same thread, in reverse order of pushes; the destructor does so when
    // the object leaves scope in request.
    g_main_context_push_thread_default(context_);
  }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// Every Response from the portal while it lives, kept by the request's path:
// the subscription is made before the call so no answer can slip by, and the
// path is known only once the call returns.
struct Responses {
  struct Entry {
    std::string path;
    Response response;
  };
  std::vector<Entry> received;
  bool timed_out = false;

  // The subscription has no object path filter, so Responses to unrelated requests land here too;
  // take ignores them and they are freed with the object.
  static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                          const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<Responses*>(data);
    // A Response whose parameters are not (ua{sv}) is dropped rather than misread.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    Response response;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response.code, &results);
    response.results.reset(results);
    self->received.push_back({path, std::move(response)});
  }

  // Removes and returns the first Response received for the path, or nothing yet; request calls it
  // after each context iteration.
  std::optional<Response> take(const std::string& path) {
    for (auto it = received.begin(); it != received.end(); ++it)
      if (it->path == path) {
        Response r = std::move(it->response);
        received.erase(it);
        return r;
      }
    return std::nullopt;
  }
};

}  // namespace

std::string take_error(GError* error) {
  if (!error) return "unknown error";
  // Removes the remote error name that GDBus prepends, leaving the message itself; a null error
  // yields "unknown error".
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

std::expected<std::shared_ptr<PortalBus>, std::string> PortalBus::session() {
  // A connection of our own rather than the process-wide one, which ends the
  // whole program when the bus goes away.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return std::unexpected("no session bus: " + take_error(error));
  // MESSAGE_BUS_CONNECTION makes GLib send Hello and register the connection with the bus before
  // returning, as a bus peer requires.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) return std::unexpected("no session bus: " + take_error(error));
  return std::make_shared<PortalBus>(connection);
}

PortalBus::PortalBus(GDBusConnection* connection) : connection_(connection) {}

PortalBus::~PortalBus() {
  g_object_unref(connection_);
}

std::string PortalBus::new_token() {
  static std::atomic<uint64_t> counter{0};
  // The counter is atomic, so threads requesting at once get distinct tokens; the first is
  // numbered 1.
  return fmt::format("lumvo_{}_{}", static_cast<long>(getpid()), ++counter);
}

std::expected<uint32_t, std::string> PortalBus::interface_version(const char* interface) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (!reply) return std::unexpected(take_error(error));
  Variant owned(reply);
  GVariant* inner = nullptr;
  // inner arrives with its own reference and is released by value alongside reply.
  g_variant_get(reply, "(v)", &inner);
  Variant value(inner);
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
    return std::unexpected(std::string("the portal's version is not a number"));
  return g_variant_get_uint32(inner);
}

std::expected<Response, std::string> PortalBus::request(const char* interface, const char* method,
                                                        GVariant* leading, GVariantBuilder* options,
                                                        std::chrono::milliseconds deadline) const {
  // Taking a reference here (sinking it if floating) lets arguments release it on every return
  // path.
  Variant arguments(g_variant_ref_sink(leading));
  const std::string token = new_token();
  g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Ends the builder, so options may not be used again; the handle token is added before that.
  GVariant* options_value = g_variant_builder_end(options);

  // The call's arguments: the leading ones, then the options.
  GVariantBuilder call;
  g_variant_builder_init(&call, G_VARIANT_TYPE_TUPLE);
  GVariantIter iter;
  g_variant_iter_init(&iter, arguments.get());
  // Flattens the leading tuple: leading (o, a(sa{sv}), s) plus options gives the call (o,
  // a(sa{sv}), s, a{sv}).
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    g_variant_builder_add_value(&call, child);
    g_variant_unref(child);
  }
  g_variant_builder_add_value(&call, options_value);

  // Created before the subscription, so the subscription binds to this context and its callbacks
  // run only inside the iteration loop below.
  PrivateContext context;
  Responses responses;
  const guint subscription = g_dbus_connection_signal_subscribe(
      connection_, kBusName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Responses::on_response, &responses, nullptr);
  // Declared after responses, so it is destroyed first: the subscription ends before the Responses
  // it writes into is gone.
  struct Unsubscribe {
    GDBusConnection* connection;
    guint id;
    ~Unsubscribe() { g_dbus_connection_signal_unsubscribe(connection, id); }
  } unsubscribe{connection_, subscription};

  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, kBusName, kObjectPath, interface, method, g_variant_builder_end(&call),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  // The subscription was made before this call, so a Response sent right after the call's reply is
  // already queued in the context.
  if (!reply) return std::unexpected(take_error(error));
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  const std::string path = handle;
  g_variant_unref(reply);

  // Attached to the private context as well, so the iteration blocked in the loop wakes either for
  // the Response or for this timer.
  GSource* timer = g_timeout_source_new(static_cast<guint>(deadline.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        static_cast<Responses*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
      },
      &responses, nullptr);
  g_source_attach(timer, context.get());
  std::optional<Response> response;
  while (!(response = responses.take(path)) && !responses.timed_out)
    g_main_context_iteration(context.get(), TRUE);
  // Destroyed explicitly, since the callback points at responses, which is destroyed at return.
  g_source_destroy(timer);
  g_source_unref(timer);
  if (response) return std::move(*response);

  // Withdrawn, so that a dialog the desktop may still show goes away.
  g_dbus_connection_call(connection_, kBusName, path.c_str(), "org.freedesktop.portal.Request",
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         nullptr, nullptr);
  // The Close call is sent without waiting for a reply; flushing makes sure it leaves before the
  // function returns.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  // The deadline is shown in whole seconds, rounded down: 30000 ms shows as "30 s", 1500 ms as "1
  // s".
  return std::unexpected(fmt::format("the portal did not answer {}.{} within {} s", interface,
                                     method, deadline.count() / 1000));
}

}  // namespace platform::portal
