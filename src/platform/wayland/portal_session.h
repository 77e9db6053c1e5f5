#pragma once
// Requests to the desktop portal (org.freedesktop.portal.Desktop on the
// session bus) over GDBus. A portal method answers at once with the path of a
// Request object and delivers its outcome later as that object's Response
// signal; `PortalBus::request` makes that one blocking call with a deadline.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Response codes of a Request.
inline constexpr uint32_t kResponseSuccess = 0;
inline constexpr uint32_t kResponseCancelled = 1;

struct Response {
  uint32_t code = 2;
  Variant results;  // a{sv}
};

class PortalBus {
 public:
  // The session bus; an error text when there is none.
  static std::expected<std::shared_ptr<PortalBus>, std::string> session();
  explicit PortalBus(GDBusConnection* connection);  // takes the reference
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  GDBusConnection* connection() const { return connection_; }

  // The `version` property of one portal interface: the frontend exports an
  // interface only when a backend of the desktop implements it. An error text
  // says why it is not there.
  std::expected<uint32_t, std::string> interface_version(const char* interface) const;

  // Calls `method` of `interface` with `leading` (the arguments before the
  // options, as a tuple; sunk if floating) and `options` (a{sv} builder to
  // which the handle token is added) and waits up to `deadline` for the
  // Response. Blocks the calling thread, on any thread; signals of other
  // subscriptions keep their own contexts.
  std::expected<Response, std::string> request(const char* interface, const char* method,
                                               GVariant* leading, GVariantBuilder* options,
                                               std::chrono::milliseconds deadline) const;

  // A token unique to this process for handle_token and session_handle_token.
  static std::string new_token();

 private:
  GDBusConnection* connection_;
};

// The message of a GError, consumed.
std::string take_error(GError* error);

}  // namespace platform::portal
