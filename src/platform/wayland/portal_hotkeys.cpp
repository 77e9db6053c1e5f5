// Global hotkeys in a Wayland session through the GlobalShortcuts portal: one
// session for the life of the service, all hotkeys bound in one request (the
// desktop may show them to the user as one set), and the desktop's
// Activated / Deactivated signals turned into presses and releases on the
// main loop.

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "platform/wayland/portal_backends.h"
#include "platform/wayland/portal_session.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// Deadline for both the CreateSession and BindShortcuts requests; when it passes,
// PortalBus::request closes the request and returns an error, which then fails the session or the
// whole batch of hotkeys.
constexpr auto kDeadline = 30s;

// "Ctrl+Shift+Space" → "ctrl-shift-space": stable, so the desktop keeps the
// user's own choice of keys across runs.
std::string shortcut_id(const Hotkey& hotkey) {
  std::string id = hotkey_text(hotkey);
  for (char& c : id)
    c = c == '+' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

// The trigger in the shortcuts format of the portals: "CTRL+SHIFT+space".
std::string preferred_trigger(const Hotkey& hotkey) {
  std::string trigger;
  if (hotkey.modifiers & kControl) trigger += "CTRL+";
  if (hotkey.modifiers & kAlt) trigger += "ALT+";
  if (hotkey.modifiers & kShift) trigger += "SHIFT+";
  if (hotkey.modifiers & kSuper) trigger += "LOGO+";
  // Only single-character keys and "Space" are lowered, so named keys keep their case: Alt with
  // "F5" gives "ALT+F5". Modifiers always come in the order CTRL, ALT, SHIFT, LOGO, whatever order
  // the hotkey was written in.
  std::string key = hotkey.key;
  if (key.size() == 1 || key == "Space")
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return trigger + key;
}

// Holds one GlobalShortcuts session and the set of bindings the desktop last confirmed.
// create_session must succeed before any hotkey is registered, because bind sends session_ as the
// session handle. The factory at the end of the file keeps that order.
class PortalHotkeyService : public HotkeyService {
 public:
  // Filters on interface and object path but not on member, so on_signal receives every signal of
  // the interface and picks Activated and Deactivated itself; `this` is the user data, which is
  // why the destructor unsubscribes.
  explicit PortalHotkeyService(std::shared_ptr<portal::PortalBus> bus) : bus_(std::move(bus)) {
    // Made on the main thread before any request pushes a context of its
    // own, so the desktop's signals arrive in the main loop.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_->connection(), portal::kBusName, kInterface, nullptr, portal::kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkeyService::on_signal, this, nullptr);
  }

  // Unsubscribes first so that no signal reaches a half-destroyed object. It then sends Close for
  // the session without waiting for a reply, and only when create_session had stored a handle.
  ~PortalHotkeyService() override {
    g_dbus_connection_signal_unsubscribe(bus_->connection(), subscription_);
    if (!session_.empty())
      g_dbus_connection_call(bus_->connection(), portal::kBusName, session_.c_str(),
                             "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Sends CreateSession with no leading arguments and a fresh session_handle_token. The returned
  // handle is accepted whether the desktop typed it as a string or as an object path.
  std::expected<void, std::string> create_session() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string token = portal::PortalBus::new_token();
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(token.c_str()));
    auto response =
        bus_->request(kInterface, "CreateSession", g_variant_new("()"), &options, kDeadline);
    if (!response) return std::unexpected(response.error());
    if (response->code != portal::kResponseSuccess)
      return std::unexpected(
          fmt::format("the desktop refused a shortcuts session (response {})", response->code));
    // Borrowed from response->results by "&s"/"&o"; it is copied into session_ before the response
    // goes out of scope.
    const gchar* handle = nullptr;
    if (!g_variant_lookup(response->results.get(), "session_handle", "&s", &handle) &&
        !g_variant_lookup(response->results.get(), "session_handle", "&o", &handle))
      return std::unexpected(std::string("the shortcuts portal answered without a session"));
    session_ = handle;
    return {};
  }

  void set_handler(Handler handler) override { handler_ = std::move(handler); }

  std::expected<void, std::string> register_hotkey(const Hotkey& hotkey) override {
    // register_hotkeys returns exactly one result per input, so front() of a one-element batch is
    // this hotkey's result.
    return register_hotkeys({hotkey}).front();
  }

  std::vector<std::expected<void, std::string>> register_hotkeys(
      const std::vector<Hotkey>& hotkeys) override {
    std::vector<std::expected<void, std::string>> results;
    // Starts from the current bindings, with their down states, because BindShortcuts is sent the
    // complete set each time, not just the new hotkeys.
    std::vector<Binding> wanted = bindings_;
    for (const auto& hotkey : hotkeys) {
      const std::string id = shortcut_id(hotkey);
      // Checks against existing bindings and against earlier hotkeys of the same batch: for
      // [Ctrl+A, Ctrl+A] the first succeeds and the second reports "already registered".
      const bool twice =
          std::any_of(wanted.begin(), wanted.end(), [&](const Binding& b) { return b.id == id; });
      if (twice)
        results.emplace_back(std::unexpected(hotkey_text(hotkey) + " is already registered"));
      else {
        wanted.push_back({id, hotkey, false});
        results.emplace_back();
      }
    }
    // Nothing new for the desktop: it is not asked again.
    if (wanted.size() == bindings_.size()) return results;
    auto bound = bind(wanted);
    // results[i] belongs to hotkeys[i]; entries that already failed as duplicates keep their own
    // message.
    for (size_t i = 0; i < hotkeys.size(); ++i) {
      if (!results[i]) continue;
      const std::string id = shortcut_id(hotkeys[i]);
      // A failed bind fails every new hotkey of the batch with the portal's error; a successful
      // one fails only the new hotkeys whose id is missing from the desktop's list.
      if (!bound)
        results[i] = std::unexpected(fmt::format("{}: the shortcuts portal failed: {}",
                                                 hotkey_text(hotkeys[i]), bound.error()));
      else if (std::find(bound->begin(), bound->end(), id) == bound->end())
        results[i] = std::unexpected(
            fmt::format("{} was not bound by the desktop", hotkey_text(hotkeys[i])));
    }
    // Only after success is bindings_ replaced, and only by the wanted entries the desktop
    // returned, so an earlier binding it left out is dropped too. After a failure bindings_ stays
    // as it was.
    if (bound) {
      bindings_.clear();
      for (auto& b : wanted)
        if (std::find(bound->begin(), bound->end(), b.id) != bound->end())
          bindings_.push_back(std::move(b));
    }
    return results;
  }

 private:
  // id is shortcut_id of hotkey and is unique within bindings_; down records whether the last
  // signal accepted was Activated.
  struct Binding {
    std::string id;
    Hotkey hotkey;
    bool down;
  };

  // The ids the desktop bound.
  std::expected<std::vector<std::string>, std::string> bind(const std::vector<Binding>& wanted) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& b : wanted) {
      GVariantBuilder properties;
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      const std::string description =
          b.hotkey.description.empty() ? hotkey_text(b.hotkey) : b.hotkey.description;
      g_variant_builder_add(&properties, "{sv}", "description",
                            g_variant_new_string(description.c_str()));
      g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                            g_variant_new_string(preferred_trigger(b.hotkey).c_str()));
      g_variant_builder_add(&shortcuts, "(sa{sv})", b.id.c_str(), &properties);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    auto response = bus_->request(kInterface, "BindShortcuts",
                                  g_variant_new("(oa(sa{sv})s)", session_.c_str(), &shortcuts, ""),
                                  &options, kDeadline);
    if (!response) return std::unexpected(response.error());
    if (response->code != portal::kResponseSuccess)
      return std::unexpected(
          fmt::format("the desktop refused the shortcuts (response {})", response->code));
    std::vector<std::string> ids;
    GVariant* list =
        g_variant_lookup_value(response->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    // Without a "shortcuts" entry the list is empty: every new hotkey then reports "was not bound"
    // and bindings_ becomes empty.
    if (!list) return ids;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    // id borrows from list and is copied by emplace_back before list is released; each properties
    // dictionary is released on its own.
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
      ids.emplace_back(id);
      g_variant_unref(properties);
    }
    g_variant_unref(list);
    return ids;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalHotkeyService*>(data);
    // Activated means pressed and Deactivated means released; any other member of the interface
    // returns on the next line.
    const bool pressed = g_strcmp0(name, "Activated") == 0;
    if (!pressed && g_strcmp0(name, "Deactivated") != 0) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar *session = nullptr, *id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    g_variant_unref(options);
    // Compares the stored handle with the signal's session path, so activations of another session
    // on the same interface are ignored.
    if (self->session_ != session) return;
    for (auto& b : self->bindings_) {
      if (b.id != id) continue;
      // A held key may repeat its activation; only the first one counts, and
      // a release needs a press before it.
      if (b.down == pressed) return;
      b.down = pressed;
      // A copy: the handler may register or drop hotkeys.
      const Hotkey hotkey = b.hotkey;
      if (self->handler_)
        self->handler_(hotkey, pressed ? HotkeyState::Pressed : HotkeyState::Released);
      // Returns after the first match, since ids in bindings_ are unique.
      return;
    }
  }

  std::shared_ptr<portal::PortalBus> bus_;
  guint subscription_ = 0;
  // Empty until create_session succeeds; the destructor closes the session only when it is set.
  std::string session_;
  std::vector<Binding> bindings_;
  Handler handler_;
};

}  // namespace

// Fails early with a readable reason when there is no session bus or no GlobalShortcuts interface;
// the interface check uses its version property. The service is returned only after its session
// exists.
std::expected<std::shared_ptr<HotkeyService>, std::string> portal_hotkey_service() {
  auto bus = portal::PortalBus::session();
  if (!bus) return std::unexpected(bus.error());
  if (auto version = (*bus)->interface_version(kInterface); !version)
    return std::unexpected("no GlobalShortcuts portal: " + version.error());
  auto service = std::make_shared<PortalHotkeyService>(*bus);
  if (auto session = service->create_session(); !session) return std::unexpected(session.error());
  return service;
}

}  // namespace platform
