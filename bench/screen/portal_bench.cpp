// Screen capture through the Screenshot portal (a Wayland session's path),
// beside the X11 capture of the same monitor, on the real X screen (run
// under scripts/test-env.sh). The portal is Debian's xdg-desktop-portal
// frontend on a private bus with our fake backend, which answers with a copy
// of one real screenshot of the root window (taken once with ImageMagick's
// `import`); a desktop's backend adds the time its compositor takes to draw
// the screenshot, which no test machine here can show.
//
// The reference for the portal path is the same file handed over without the
// portal (copied, decoded and cut in this process): what the portal adds
// (D-Bus requests, the permission check, the hand-over) must stay under
// 50 ms. The sides alternate within one run.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/backends.h"
#include "platform/screen.h"
#include "platform/wayland/portal_backends.h"
#include "portal_desktop.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kAllowedPortalOverheadMs = 50;

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  auto x11 = platform::x11_screen();
  if (!x11) {
    std::fprintf(stderr, "needs an X display (scripts/test-env.sh)\n");
    return 1;
  }
  auto monitors = x11->monitors();
  if (!monitors || monitors->empty()) return 1;
  const desktop::Monitor monitor = monitors->front();

  test_support::TempFolder folder("bench-portal");
  const std::string screenshot = (folder.path() / "screen.png").string();
  const std::string shot = (folder.path() / "direct.png").string();
  if (!run({"import", "-window", "root", screenshot})) return 1;
  platform::testing::PortalDesktop desktop({.fake_arguments = {"--screenshot-png", screenshot}});
  auto portal = platform::portal_screen(x11);

  // The first portal capture answers the permission question; not timed.
  if (auto first = portal->capture(monitor); !first) {
    std::fprintf(stderr, "portal capture failed: %s\n", first.error().c_str());
    return 1;
  }
  std::vector<double> through_portal, direct, plain_x11;
  for (int round = 0; round < 15; ++round) {
    auto start = Clock::now();
    if (!portal->capture(monitor)) return 1;
    through_portal.push_back(ms_since(start));

    start = Clock::now();
    std::filesystem::copy_file(screenshot, shot, std::filesystem::copy_options::overwrite_existing);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    if (!pixbuf) return 1;
    auto layout = x11->monitors();
    platform::RgbaImage whole{static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf)),
                              static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf)),
                              {}};
    whole.pixels.assign(size_t{whole.width} * whole.height * 4, 0);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
    for (uint32_t y = 0; y < whole.height; ++y)
      for (uint32_t x = 0; x < whole.width; ++x)
        std::copy_n(data + y * stride + x * channels, 3,
                    &whole.pixels[(size_t{y} * whole.width + x) * 4]);
    g_object_unref(pixbuf);
    std::filesystem::remove(shot);
    if (!layout || !platform::crop_to_monitor(whole, *layout, monitor)) return 1;
    direct.push_back(ms_since(start));

    start = Clock::now();
    if (!x11->capture(monitor)) return 1;
    plain_x11.push_back(ms_since(start));
  }
  const double ours = median(through_portal), reference = median(direct), x = median(plain_x11);
  fmt::print(
      "capture of one {} x {} monitor through the Screenshot portal: ours {:.1f} ms, the same "
      "file without the portal {:.1f} ms, ratio {:.3f}; X11 capture {:.1f} ms (portal / "
      "X11 {:.1f})\n",
      monitor.size.width, monitor.size.height, ours, reference, ours / reference, x, ours / x);
  if (ours - reference > kAllowedPortalOverheadMs) {
    fmt::print("  the portal adds {:.1f} ms, more than {:.0f} ms\n", ours - reference,
               kAllowedPortalOverheadMs);
    return 1;
  }
  return 0;
}
