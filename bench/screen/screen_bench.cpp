// Screen reading cost on the real X screen (run under scripts/test-env.sh):
//   capture + scale + PNG + base64 of one 1920 × 1080 monitor, beside
//   ImageMagick's `import` copying and scaling the same rectangle to a PNG;
//   text recognition of that monitor, beside the `tesseract` command line
//   on the same picture.
// Each figure is the median of several runs made in this same run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ocr.h"
#include "platform/screen.h"
#include "screen/png_data_url.h"
#include "screen/text_recognition.h"
#include "x_test_windows.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<bool()>& once) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!once()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Runs a program with its output discarded and waits for it by its pid.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(const char* what, double ours, double reference, const char* reference_name) {
  if (ours < 0 || reference < 0) {
    fmt::print("{}: could not be measured (ours {:.1f} ms, {} {:.1f} ms)\n", what, ours,
               reference_name, reference);
    return;
  }
  fmt::print("{}: ours {:.1f} ms, {} {:.1f} ms, ratio ours/reference {:.3f}\n", what, ours,
             reference_name, reference, ours / reference);
}

}  // namespace

int main() {
  screen::testing::TestWindows windows;
  auto screen = platform::x11_screen();
  if (!windows.ok() || !screen) {
    std::fprintf(stderr, "needs an X display (scripts/test-env.sh)\n");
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
  const std::string crop = fmt::format("{}x{}+{}+{}", monitor.size.width, monitor.size.height,
                                       monitor.position.x, monitor.position.y);
  const std::string scaled =
      fmt::format("{}x{}", screen::CAPTURE_MAX_SIDE, screen::CAPTURE_MAX_SIDE);
  char folder[] = "/tmp/lumvo-bench-screen.XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string png_path = std::string(folder) + "/monitor.png";

  size_t url_size = 0;
  const double ours_capture = median_ms(7, [&] {
    auto image = screen->capture(monitor);
    if (!image) return false;
    auto url = screen::encode_png_data_url(std::move(*image));
    if (!url) return false;
    url_size = url->size();
    return true;
  });
  const double import_capture = median_ms(5, [&] {
    return run({"import", "-window", "root", "-crop", crop, "+repage", "-resize", scaled,
                "png:" + png_path});
  });
  report("capture+scale+PNG(+base64) of one monitor", ours_capture, import_capture,
         "import -crop -resize png");
  fmt::print("  data URL {} bytes\n", url_size);

  // The same full-size picture for both recognisers.
  auto image = screen->capture(monitor);
  if (!image) return 1;
  run({"import", "-window", "root", "-crop", crop, "+repage", "png:" + png_path});
  setenv("OMP_THREAD_LIMIT", "1", 1);
  auto ocr = platform::tesseract_ocr();
  (void)screen::ocr_image(*ocr, *image);  // the engine loads its model once per process
  const double ours_ocr = median_ms(3, [&] { return screen::ocr_image(*ocr, *image).has_value(); });
  const double cli_ocr = median_ms(3, [&] {
    return run({"tesseract", png_path, "stdout", "--dpi", "96"});
  });
  report("text recognition of one monitor", ours_ocr, cli_ocr, "tesseract CLI");

  std::remove(png_path.c_str());
  rmdir(folder);
  return 0;
}
