// Screen reading cost on the real X screen (run under scripts/test-env.sh),
// each side beside a bare program doing the same work in this same process,
// the sides taking turns:
//   a capture that leaves a stand-in overlay out, beside the plain capture of
//   the same monitor: showing what lies behind our windows may add at most
//   50 ms, and the stand-in must never leave the screen (another connection
//   watches it meanwhile); the same on a server of its own without a
//   compositing manager;
//   capture + scale + PNG + base64 of one 1920 x 1080 monitor, beside the
//   libraries used directly: the monitor's rectangle read through a shared
//   memory segment, scaled to the same size by pixman with a tent filter as
//   wide as ours, PNG-encoded by libpng at our deflate level and filters,
//   base64 by OpenSSL; no process start on either side.
//   text recognition of that monitor's picture, beside Tesseract's own API on
//   the same pixels with our settings: the model loaded beforehand on both
//   sides, and, printed beside, a first recognition with the model load on
//   both sides.
// Prints PASS/FAIL against the targets and exits 1 on a miss.

#include <omp.h>
#include <openssl/evp.h>
#include <pixman.h>
#include <png.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <tesseract/baseapi.h>
#include <time.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/backends.h"
#include "platform/ocr.h"
#include "platform/screen.h"
#include "screen/png_data_url.h"
#include "screen/scaling.h"
#include "screen/text_recognition.h"
#include "x_test_windows.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCaptureRuns = 9;
constexpr int kOcrRuns = 3;
// Ours converts the copy to RGBA and scales in floating point, where the bare
// side hands the server's pixels to pixman in fixed point: half as much again
// is the most that may cost.
constexpr double kCaptureTarget = 1.5;
// The same engine with the same settings: the wrapper may add a tenth.
constexpr double kOcrTarget = 1.1;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs both sides `runs` times, taking turns, after one warm-up each; the
// median of each side's times and of the ratios within a turn. A side that
// fails gives negative figures.
struct Compared {
  double ours = -1, reference = -1, ratio = -1;
};

Compared compare(int runs, const std::function<double()>& ours,
                 const std::function<double()>& reference) {
  if (ours() < 0 || reference() < 0) return {};
  std::vector<double> o, r, ratios;
  for (int i = 0; i < runs; ++i) {
    double a, b;
    if (i % 2 == 0) {
      b = reference();
      a = ours();
    } else {
      a = ours();
      b = reference();
    }
    if (a < 0 || b < 0) return {};
    o.push_back(a);
    r.push_back(b);
    ratios.push_back(a / b);
  }
  return {median(o), median(r), median(ratios)};
}

// Wall time of `once` in ms, or -1 when it failed.
double wall_ms(const std::function<bool()>& once) {
  const auto start = Clock::now();
  if (!once()) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread for `once` in ms, or -1 when it failed.
double cpu_ms(const std::function<bool()>& once) {
  const double start = thread_cpu_ms();
  if (!once()) return -1;
  return thread_cpu_ms() - start;
}

bool report(const char* what, const Compared& c, const char* reference, const char* unit,
            double target) {
  if (c.ratio < 0) {
    fmt::print("{}: could not be measured FAIL\n", what);
    return false;
  }
  const bool ok = target <= 0 || c.ratio <= target;
  fmt::print("{}: ours {:.1f} {}, {} {:.1f} {}, ratio {:.2f}", what, c.ours, unit, reference,
             c.reference, unit, c.ratio);
  if (target > 0)
    fmt::print(" (target <= {:.1f}) {}\n", target, ok ? "PASS" : "FAIL");
  else
    fmt::print(" (no target)\n");
  return ok;
}

// The bare capture: one shared segment per capture, as a capture made on
// request needs, the server writing the monitor's pixels into it.
class BareCapture {
 public:
  BareCapture() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const auto* shm = xcb_get_extension_data(connection_, &xcb_shm_id);
    ok_ = shm && shm->present;
  }
  ~BareCapture() { xcb_disconnect(connection_); }
  BareCapture(const BareCapture&) = delete;
  BareCapture& operator=(const BareCapture&) = delete;
  bool ok() const { return ok_; }

  // The data URL of the monitor's rectangle, scaled to fit `target`.
  std::string capture(const desktop::Monitor& m, screen::ImageSize target, size_t& png_size) {
    const auto width = static_cast<uint16_t>(m.size.width);
    const auto height = static_cast<uint16_t>(m.size.height);
    const size_t stride = static_cast<size_t>(width) * 4, size = stride * height;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return {};
    auto* pixels = static_cast<uint8_t*>(shmat(id, nullptr, 0));
    shmctl(id, IPC_RMID, nullptr);
    if (pixels == reinterpret_cast<uint8_t*>(-1)) return {};
    const xcb_shm_seg_t segment = xcb_generate_id(connection_);
    xcb_shm_attach(connection_, segment, static_cast<uint32_t>(id), 0);
    free(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, root_, static_cast<int16_t>(m.position.x),
                          static_cast<int16_t>(m.position.y), width, height, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
        nullptr));
    xcb_shm_detach(connection_, segment);
    xcb_flush(connection_);

    std::vector<uint32_t> scaled(static_cast<size_t>(target.width) * target.height);
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height,
                                 reinterpret_cast<uint32_t*>(pixels), static_cast<int>(stride));
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(target.width),
                                                   static_cast<int>(target.height), scaled.data(),
                                                   static_cast<int>(target.width * 4));
    const double sx = static_cast<double>(width) / target.width;
    const double sy = static_cast<double>(height) / target.height;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(src, &transform);
    // A tent as wide as the reduction, as ours: no reconstruction, linear sampling.
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR, 1, 1);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    free(params);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0,
                             static_cast<int>(target.width), static_cast<int>(target.height));
    pixman_image_unref(src);
    pixman_image_unref(dst);
    shmdt(pixels);

    std::vector<uint8_t> png = encode(scaled, target);
    png_size = png.size();
    if (png.empty()) return {};
    std::string url(screen::kPngDataUrlPrefix);
    const size_t prefix = url.size();
    url.resize(prefix + 4 * ((png.size() + 2) / 3));
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + prefix), png.data(),
                    static_cast<int>(png.size()));
    return url;
  }

 private:
  // RGBA PNG from BGRA memory, at our deflate level and row filters.
  static std::vector<uint8_t> encode(const std::vector<uint32_t>& pixels, screen::ImageSize size) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
          auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
          bytes->insert(bytes->end(), data, data + length);
        },
        nullptr);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, size.width, size.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_set_bgr(png);
    std::vector<png_bytep> rows(size.height);
    for (uint32_t y = 0; y < size.height; ++y)
      rows[y] = reinterpret_cast<png_bytep>(const_cast<uint32_t*>(&pixels[y * size.width]));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  bool ok_ = false;
};

// Tesseract's own API as ours sets it up, on an RGBA picture.
class BareOcr {
 public:
  bool load() {
    api_ = std::make_unique<tesseract::TessBaseAPI>();
    api_->SetVariable("debug_file", "/dev/null");
    return api_->Init(nullptr, "eng") == 0;
  }
  bool recognize(const platform::RgbaImage& image) {
    omp_set_max_active_levels(0);  // one thread, as ours
    api_->SetImage(image.pixels.data(), static_cast<int>(image.width),
                   static_cast<int>(image.height), 4, static_cast<int>(image.width * 4));
    api_->SetSourceResolution(96);
    std::unique_ptr<char[]> text(api_->GetUTF8Text());
    api_->Clear();
    return text != nullptr;
  }
  ~BareOcr() {
    if (api_) api_->End();
  }

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

constexpr double kMostAddedMs = 50;

// The capture leaving `ours` out beside the plain one, taking turns. Then,
// while more captures leave it out, a watcher on another connection counts
// the samples of a patch inside `ours` that do not show it. False when the
// added time is over the limit or the overlay went missing.
bool left_out_beside_plain(const char* where, const desktop::Monitor& monitor, xcb_window_t ours,
                           const desktop::Monitor& patch, std::array<uint8_t, 3> ours_colour) {
  auto excluding = platform::x11_screen();
  auto plain = platform::x11_screen();
  auto watcher = platform::x11_screen();
  if (!excluding || !plain || !watcher) return false;
  excluding->leave_out({ours});
  auto time_one = [&](platform::Screen& screen) {
    return wall_ms([&] { return screen.capture(monitor).has_value(); });
  };
  const Compared c = compare(
      15, [&] { return time_one(*excluding); }, [&] { return time_one(*plain); });

  std::atomic<bool> done{false};
  std::atomic<int> samples{0}, missing{0};
  std::thread watch([&] {
    while (!done) {
      auto image = watcher->capture(patch);
      ++samples;
      if (!image || !std::equal(ours_colour.begin(), ours_colour.end(), image->pixels.begin()))
        ++missing;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 10; ++i) (void)excluding->capture(monitor);
  done = true;
  watch.join();

  report(fmt::format("capture leaving the overlay out, {}", where).c_str(), c, "plain capture",
         "ms", 0);
  if (c.ratio < 0) return false;
  const double added = c.ours - c.reference;
  const bool ok = added <= kMostAddedMs && missing == 0;
  fmt::print(
      "  added {:.1f} ms (at most {:.0f}); the overlay missing from the screen in {} of {} "
      "samples {}\n",
      added, kMostAddedMs, missing.load(), samples.load(), ok ? "PASS" : "FAIL");
  return ok;
}

// A page of text with a dark stand-in overlay over its middle.
struct OverlayOverText {
  static constexpr uint32_t kPanel = 0x0d0f15;
  static constexpr std::array<uint8_t, 3> kPanelRgb{0x0d, 0x0f, 0x15};
  explicit OverlayOverText(screen::testing::TestWindows& windows, int16_t x, int16_t y) {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i)
      lines.push_back(fmt::format("Line {} of the page behind the overlay, read it all", i));
    windows.text(x, y, 1100, 600, lines, 26);
    ours = windows.text(static_cast<int16_t>(x + 160), static_cast<int16_t>(y + 60), 780, 470,
                        {"Lumvo", "a chat the model must not read"}, 22, kPanel, 0xe8eaf0);
    patch = {"patch", {x + 170, y + 500}, {4, 4}, 1.0};
  }
  xcb_window_t ours = 0;
  desktop::Monitor patch;
};

}  // namespace

int main() {
  screen::testing::TestWindows windows;
  auto screen = platform::x11_screen();
  BareCapture bare;
  if (!windows.ok() || !screen || !bare.ok()) {
    std::fprintf(stderr, "needs an X display with shared memory (scripts/test-env.sh)\n");
    return 1;
  }
  // Something to read: a page of text on the first monitor.
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i)
    lines.push_back(fmt::format("Line {} of the report: sales rose in every region this week", i));
  windows.text(100, 80, 1700, 900, lines, 28);
  screen::testing::wait_until([] { return false; }, std::chrono::milliseconds(500));

  auto monitors = screen->monitors();
  if (!monitors || monitors->empty()) return 1;
  const desktop::Monitor monitor = monitors->front();
  bool ok = true;
  {
    // On the last monitor, away from the text the other figures read.
    const desktop::Monitor& last = monitors->back();
    OverlayOverText scene(windows, static_cast<int16_t>(last.position.x + 300),
                          static_cast<int16_t>(last.position.y + 200));
    screen::testing::wait_until([] { return false; }, std::chrono::milliseconds(500));
    ok &= left_out_beside_plain("with a compositing manager", last, scene.ours, scene.patch,
                                OverlayOverText::kPanelRgb);
  }
  {
    screen::testing::PrivateDisplay own;
    screen::testing::TestWindows own_windows;
    if (!own.ok() || !own_windows.ok()) return 1;
    OverlayOverText scene(own_windows, 60, 60);
    ok &= left_out_beside_plain("without one (own Xvfb)", {"screen", {0, 0}, {1280, 800}, 1.0},
                                scene.ours, scene.patch, OverlayOverText::kPanelRgb);
  }
  const auto target = screen::fit_within(
      {static_cast<uint32_t>(monitor.size.width), static_cast<uint32_t>(monitor.size.height)},
      screen::CAPTURE_MAX_SIDE);

  size_t ours_url = 0, bare_url = 0, bare_png = 0;
  const Compared capture = compare(
      kCaptureRuns,
      [&] {
        return wall_ms([&] {
          auto image = screen->capture(monitor);
          if (!image) return false;
          auto url = screen::encode_png_data_url(std::move(*image));
          if (!url) return false;
          ours_url = url->size();
          return true;
        });
      },
      [&] {
        return wall_ms([&] {
          bare_url = bare.capture(monitor, target, bare_png).size();
          return bare_url > 0;
        });
      });
  ok &= report("capture+scale+PNG+base64 of one monitor", capture, "bare xcb-shm+pixman+libpng",
               "ms", kCaptureTarget);
  fmt::print("  {}x{} -> {}x{}, data URL: ours {} bytes, bare {} bytes\n", monitor.size.width,
             monitor.size.height, target.width, target.height, ours_url, bare_url);

  // The same full-size picture for both recognisers, each on this one thread.
  auto image = screen->capture(monitor);
  if (!image) return 1;
  auto ocr = platform::tesseract_ocr();
  BareOcr bare_ocr;
  if (!bare_ocr.load()) {
    fmt::print("text recognition: the model did not load FAIL\n");
    return 1;
  }
  const Compared warm = compare(
      kOcrRuns, [&] { return cpu_ms([&] { return screen::ocr_image(*ocr, *image).has_value(); }); },
      [&] { return cpu_ms([&] { return bare_ocr.recognize(*image); }); });
  ok &= report("text recognition of one monitor, model loaded", warm, "Tesseract API", "ms CPU",
               kOcrTarget);
  const Compared cold = compare(
      1,
      [&] {
        return cpu_ms([&] {
          auto fresh = platform::tesseract_ocr();
          return screen::ocr_image(*fresh, *image).has_value();
        });
      },
      [&] {
        return cpu_ms([&] {
          BareOcr fresh;
          return fresh.load() && fresh.recognize(*image);
        });
      });
  report("  first recognition, model load included on both sides", cold, "Tesseract API", "ms CPU",
         0);
  return ok ? 0 : 1;
}
