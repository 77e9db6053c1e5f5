/*
 * Decides whether the program runs in a Wayland session. probe_x_server connects to the default X
 * display and records two signs of XWayland: the XWAYLAND extension and RandR outputs whose names
 * start with XWAYLAND. classify_session lets an answering X server decide alone; WAYLAND_DISPLAY
 * and XDG_SESSION_TYPE count only when no X server answered. wayland_session feeds it the probe
 * and the process environment, and each verdict carries the reason as text.
 */
#include "platform/wayland/session.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/xcb_util.h"

namespace platform {

namespace {

// RandR answers a client that has said which version it speaks.
bool has_xwayland_output(xcb_connection_t* c, xcb_window_t root) {
  using x11::Reply;
  // Asks for RandR 1.3, the version that provides GetScreenResourcesCurrent; without a reply the
  // server counts as having no XWayland outputs.
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
  if (!version) return false;
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  if (!resources) return false;
  const xcb_randr_output_t* outputs =
      xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  for (int i = 0; i < count; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    if (!info) continue;
    std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                          static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
    if (name.starts_with("XWAYLAND")) return true;
  }
  return false;
}

}  // namespace

SessionKind classify_session(const std::optional<XServerTraits>& server,
                             std::string_view wayland_display, std::string_view session_type) {
  // An answering X server outweighs the environment: a plain X server gives false even when
  // WAYLAND_DISPLAY is set.
  if (server) {
    if (server->xwayland_extension)
      return {true, "the X server is XWayland (it offers the XWAYLAND extension)"};
    if (server->xwayland_outputs)
      return {true, "the X server is XWayland (its outputs are XWAYLAND outputs)"};
    return {false, "the X server is not XWayland"};
  }
  // Reached only when no X server answered; for example, WAYLAND_DISPLAY="wayland-0" gives true
  // whatever XDG_SESSION_TYPE says.
  if (!wayland_display.empty()) return {true, "WAYLAND_DISPLAY is set and no X server answered"};
  if (session_type == "wayland")
    return {true, "XDG_SESSION_TYPE is wayland and no X server answered"};
  return {false, "no sign of a Wayland session"};
}

std::optional<XServerTraits> probe_x_server() {
  using x11::Reply;
  auto display = x11::connect_default();
  if (!display) return std::nullopt;
  xcb_connection_t* c = display->connection.get();
  XServerTraits traits;
  constexpr std::string_view kExtension = "XWAYLAND";
  Reply<xcb_query_extension_reply_t> extension(xcb_query_extension_reply(
      c, xcb_query_extension(c, kExtension.size(), kExtension.data()), nullptr));
  traits.xwayland_extension = extension && extension->present;

  const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
  // The outputs are checked only when the RandR extension is present on the server.
  if (randr && randr->present)
    traits.xwayland_outputs = has_xwayland_output(c, display->screen->root);
  // An error on the connection during any query makes the whole probe count as no X server
  // answering, rather than as a non-XWayland one.
  if (xcb_connection_has_error(c)) return std::nullopt;
  return traits;
}

SessionKind wayland_session() {
  auto variable = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    // An unset variable becomes an empty view, which classify_session treats the same as an empty
    // value.
    return value ? value : "";
  };
  return classify_session(probe_x_server(), variable("WAYLAND_DISPLAY"),
                          variable("XDG_SESSION_TYPE"));
}

}  // namespace platform
