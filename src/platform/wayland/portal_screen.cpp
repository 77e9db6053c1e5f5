// Screen copies in a Wayland session through the Screenshot portal. The
// portal answers with a file holding the whole desktop as the compositor
// draws it; every monitor is cut out of that image by where XWayland places
// it, scaled by the ratio of the image to XWayland's layout.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/wayland/portal_backends.h"
#include "platform/wayland/portal_session.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
// Long enough for the user to answer the desktop's question whether Lumvo may
// take screenshots, asked at the first capture.
constexpr auto kScreenshotDeadline = 60s;
// One screenshot serves the other monitors of the same reading (all monitors
// in a row), never the same monitor twice.
constexpr auto kReuseWindow = 2s;

constexpr std::string_view kInstallHint =
    "Install xdg-desktop-portal and the desktop's portal backend "
    "(xdg-desktop-portal-gnome or xdg-desktop-portal-kde).";

std::string no_portal_text(const std::string& reason) {
  return fmt::format(
      "Screen capture in a Wayland session goes through the desktop's screenshot portal, and "
      "none answered ({}). {}",
      reason, kInstallHint);
}

std::expected<RgbaImage, std::string> load_rgba(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf)
    return std::unexpected("The screenshot portal's image could not be read: " +
                           portal::take_error(error));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
    g_object_unref(pixbuf);
    return std::unexpected(std::string(kReadBackFailedText));
  }
  RgbaImage image;
  image.width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
  image.height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const auto stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  image.pixels.resize(size_t{image.width} * image.height * 4);
  uint8_t* out = image.pixels.data();
  // One pass: what the desktop shows has no transparency, whatever the
  // file says.
  for (uint32_t y = 0; y < image.height; ++y) {
    const guint8* in = data + y * stride;
    for (uint32_t x = 0; x < image.width; ++x, in += channels, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;
    }
  }
  g_object_unref(pixbuf);
  return image;
}

class PortalScreen : public Screen {
 public:
  explicit PortalScreen(std::shared_ptr<Screen> layout) : layout_(std::move(layout)) {}

  std::expected<std::vector<desktop::Monitor>, std::string> monitors() override {
    return layout_->monitors();
  }

  // The desktop's screenshot is taken whole: it has no way to leave a window
  // out, so our windows stay in the picture.
  void leave_out(std::vector<desktop::NativeHandle>) override {}

  std::expected<RgbaImage, std::string> capture(const desktop::Monitor& monitor) override {
    auto layout = layout_->monitors();
    if (!layout) return std::unexpected(layout.error());
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const bool reusable = last_ && now - taken_at_ < kReuseWindow && last_layout_ == *layout &&
                          std::find(served_.begin(), served_.end(), monitor) == served_.end();
    if (!reusable) {
      auto desktop = screenshot();
      if (!desktop) return std::unexpected(desktop.error());
      last_ = std::make_shared<RgbaImage>(std::move(*desktop));
      last_layout_ = *layout;
      taken_at_ = std::chrono::steady_clock::now();
      served_.clear();
    }
    served_.push_back(monitor);
    return crop_to_monitor(*last_, *layout, monitor);
  }

 private:
  std::expected<RgbaImage, std::string> screenshot() {
    if (!bus_) {
      auto bus = portal::PortalBus::session();
      if (!bus) return std::unexpected(no_portal_text(bus.error()));
      bus_ = *bus;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
    auto response = bus_->request(kScreenshotInterface, "Screenshot", g_variant_new("(s)", ""),
                                  &options, kScreenshotDeadline);
    if (!response) return std::unexpected(no_portal_text(response.error()));
    // The portal answers a refused permission like any other failure; its
    // permission store tells them apart.
    if (response->code == portal::kResponseCancelled ||
        (response->code != portal::kResponseSuccess && refused()))
      return std::unexpected(std::string(
          "Screen capture was refused: the desktop does not allow Lumvo to take screenshots. "
          "The answer is kept in the desktop's permission store; `flatpak permission-reset` "
          "(or the desktop's privacy settings) lets it ask again."));
    if (response->code != portal::kResponseSuccess)
      return std::unexpected(
          fmt::format("The desktop's screenshot portal could not take a screenshot (response {}).",
                      response->code));
    const gchar* uri = nullptr;
    if (!g_variant_lookup(response->results.get(), "uri", "&s", &uri))
      return std::unexpected(std::string("The screenshot portal answered without an image."));
    gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
    if (!path)
      return std::unexpected(
          fmt::format("The screenshot portal's image is not a local file: {}", uri));
    std::string file = path;
    g_free(path);
    auto image = load_rgba(file);
    // The desktop wrote the file for this request only; kept, every capture
    // would pile up in the user's pictures.
    g_unlink(file.c_str());
    return image;
  }

  // Whether the permission store holds a "no" for programs outside a sandbox
  // (the empty application id), the answer the desktop's question leaves.
  bool refused() const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_->connection(), "org.freedesktop.impl.portal.PermissionStore",
        "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup",
        g_variant_new("(ss)", "screenshot", "screenshot"), G_VARIANT_TYPE("(a{sas}v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    if (!reply) return false;
    portal::Variant owned(reply);
    GVariant* permissions = g_variant_get_child_value(reply, 0);
    portal::Variant owned_permissions(permissions);
    const gchar** answers = nullptr;
    if (!g_variant_lookup(permissions, "", "^a&s", &answers)) return false;
    const bool no = answers && answers[0] && g_strcmp0(answers[0], "no") == 0;
    g_free(answers);
    return no;
  }

  std::shared_ptr<Screen> layout_;
  std::shared_ptr<portal::PortalBus> bus_;
  std::mutex mutex_;  // one screenshot at a time; guards everything below
  std::shared_ptr<RgbaImage> last_;
  std::vector<desktop::Monitor> last_layout_;
  std::vector<desktop::Monitor> served_;
  std::chrono::steady_clock::time_point taken_at_;
};

}  // namespace

std::expected<RgbaImage, std::string> crop_to_monitor(const RgbaImage& desktop,
                                                      const std::vector<desktop::Monitor>& layout,
                                                      const desktop::Monitor& monitor) {
  if (layout.empty() || desktop.width == 0 || desktop.height == 0)
    return std::unexpected(std::string("The screenshot portal answered an empty image."));
  int64_t left = layout.front().position.x, top = layout.front().position.y;
  int64_t right = left + layout.front().size.width, bottom = top + layout.front().size.height;
  for (const auto& m : layout) {
    left = std::min<int64_t>(left, m.position.x);
    top = std::min<int64_t>(top, m.position.y);
    right = std::max<int64_t>(right, int64_t{m.position.x} + m.size.width);
    bottom = std::max<int64_t>(bottom, int64_t{m.position.y} + m.size.height);
  }
  if (right <= left || bottom <= top)
    return std::unexpected(std::string("No monitor found to capture."));
  const double fx = static_cast<double>(desktop.width) / static_cast<double>(right - left);
  const double fy = static_cast<double>(desktop.height) / static_cast<double>(bottom - top);
  auto edge = [](int64_t at, int64_t origin, double factor, uint32_t limit) {
    const double v = std::round(static_cast<double>(at - origin) * factor);
    return static_cast<uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  const uint32_t x0 = edge(monitor.position.x, left, fx, desktop.width);
  const uint32_t x1 =
      edge(int64_t{monitor.position.x} + monitor.size.width, left, fx, desktop.width);
  const uint32_t y0 = edge(monitor.position.y, top, fy, desktop.height);
  const uint32_t y1 =
      edge(int64_t{monitor.position.y} + monitor.size.height, top, fy, desktop.height);
  if (x1 <= x0 || y1 <= y0)
    return std::unexpected(
        fmt::format("The screenshot does not show the monitor {}.", monitor.name));
  RgbaImage out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.pixels.resize(size_t{out.width} * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + size_t{y} * out.width * 4,
                desktop.pixels.data() + (size_t{y0 + y} * desktop.width + x0) * 4,
                size_t{out.width} * 4);
  return out;
}

std::shared_ptr<Screen> portal_screen(std::shared_ptr<Screen> layout) {
  if (!layout) return nullptr;
  return std::make_shared<PortalScreen>(std::move(layout));
}

}  // namespace platform
