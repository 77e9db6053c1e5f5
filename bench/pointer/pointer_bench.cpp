// The pointer watcher's price while click-through is on.
//
// 1. CPU: this process's CPU time (the watcher thread and the strip hook; the
//    main thread sleeps) over a run with the pointer still and a run with
//    XTest motion at 200 Hz from a separate driver process, the pointer
//    sweeping across the strip edge of an overlay-like window. The still run
//    is the reference; the budget is 1% of one core above it.
// 2. Latency: from sending a motion that crosses the strip edge to the
//    server announcing the switched input region (ShapeNotify), beside one
//    plain round trip to the server as the reference. The budget is one
//    frame, 16 ms.
//
// Usage: lumvo_bench_pointer [seconds per CPU run, default 10]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/click_through.h"
#include "app/overlay_state.h"
#include "platform/linux/backends.h"
#include "platform/pointer_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int16_t kLeft = 200, kTop = 200;
constexpr uint16_t kWidth = 800, kHeight = 500;
constexpr int32_t kStrip = 48;
constexpr double kMotionHz = 200.0;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

xcb_connection_t* connect_or_die(xcb_window_t* root) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display (run under scripts/test-env.sh)\n");
    std::exit(2);
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  *root = screens.data->root;
  return c;
}

void sync(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void move_pointer(xcb_connection_t* c, xcb_window_t root, int16_t x, int16_t y) {
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, y, 0);
  xcb_flush(c);
}

// The driver process: on each byte from `commands`, sweeps the pointer at
// 200 Hz for `seconds`, then answers with a byte on `done`.
[[noreturn]] void run_driver(int commands, int done, double seconds) {
  xcb_window_t root = 0;
  xcb_connection_t* c = connect_or_die(&root);
  char byte = 0;
  while (read(commands, &byte, 1) == 1) {
    const auto start = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / kMotionHz);
    for (long i = 0;; ++i) {
      const double t = i / kMotionHz;
      if (t >= seconds) break;
      // Across the window left to right, and up and down across the strip
      // edge twice a second.
      const int16_t x = static_cast<int16_t>(kLeft + 20 + std::fmod(t * 150.0, kWidth - 40));
      const int16_t y = static_cast<int16_t>(kTop + kStrip + 40 * std::sin(t * 2 * M_PI));
      move_pointer(c, root, x, y);
      std::this_thread::sleep_until(start +
                                    std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
    }
    sync(c);
    if (write(done, &byte, 1) != 1) break;
  }
  xcb_disconnect(c);
  std::_Exit(0);
}

double percent_of_core(double cpu, double wall) {
  return 100.0 * cpu / wall;
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

  // Fork the driver before this process opens connections or threads.
  int to_driver[2], from_driver[2];
  if (pipe(to_driver) != 0 || pipe(from_driver) != 0) return 2;
  const pid_t driver = fork();
  if (driver < 0) return 2;
  if (driver == 0) {
    close(to_driver[1]);
    close(from_driver[0]);
    run_driver(to_driver[0], from_driver[1], seconds);
  }
  close(to_driver[0]);
  close(from_driver[1]);
  auto stop_driver = [&] {
    close(to_driver[1]);
    waitpid(driver, nullptr, 0);
  };

  xcb_window_t root = 0;
  xcb_connection_t* c = connect_or_die(&root);
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t overlay = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, overlay, root, kLeft, kTop, kWidth, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, overlay);
  xcb_shape_select_input(c, overlay, 1);
  sync(c);

  app::OverlayState state;  // before the watcher: its thread reads the flag to the end
  auto watch = platform::x11_pointer_watch();
  if (!watch) {
    std::fprintf(stderr, "the pointer watcher cannot start\n");
    stop_driver();
    return 2;
  }
  auto& globals = app::overlay_globals();
  globals.main_hwnd = overlay;
  globals.drag_strip_height = kStrip;
  state.click_through.set(true);
  (void)watch->set_ignores_pointer(overlay, true);
  platform::PointerWatch* raw = watch.get();
  watch->track_window(overlay);
  std::atomic<long> reports{0};
  watch->start([raw, &reports, &state](int32_t x, int32_t y) {
    ++reports;
    app::click_through_mouse_hook(state, *raw, x, y);
  });

  // 1. CPU, still pointer then moving pointer.
  move_pointer(c, root, kLeft + 10, kTop + 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double cpu0 = cpu_seconds();
  auto wall0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double idle_cpu = cpu_seconds() - cpu0;
  const double idle_wall = std::chrono::duration<double>(Clock::now() - wall0).count();

  char byte = 'm';
  const long reports_before = reports.load();
  cpu0 = cpu_seconds();
  wall0 = Clock::now();
  if (write(to_driver[1], &byte, 1) != 1 || read(from_driver[0], &byte, 1) != 1) {
    std::fprintf(stderr, "the motion driver failed\n");
    stop_driver();
    return 2;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last moves
  const double moving_cpu = cpu_seconds() - cpu0;
  const double moving_wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double report_rate = (reports.load() - reports_before) / moving_wall;
  stop_driver();

  // The floor of this machine: a bare thread that only wakes up once per
  // report, as often as the watcher reported. A watcher that reads the
  // position for each report sleeps at least until the answer.
  const double floor_rate = report_rate;
  cpu0 = cpu_seconds();
  wall0 = Clock::now();
  std::thread bare([&] {
    const auto period = std::chrono::duration<double>(1.0 / std::max(floor_rate, 1.0));
    for (long i = 0; Clock::now() - wall0 < std::chrono::duration<double>(seconds); ++i)
      std::this_thread::sleep_until(wall0 +
                                    std::chrono::duration_cast<Clock::duration>(period * (i + 1)));
  });
  bare.join();
  const double floor_pct = percent_of_core(
      cpu_seconds() - cpu0, std::chrono::duration<double>(Clock::now() - wall0).count());

  const double idle_pct = percent_of_core(idle_cpu, idle_wall);
  const double moving_pct = percent_of_core(moving_cpu, moving_wall);
  std::printf("pointer watcher CPU, click-through on, %.0f s per run\n", seconds);
  std::printf("  reference, pointer still:        %7.3f %% of one core\n", idle_pct);
  std::printf("  ours, XTest motion at %3.0f Hz:   %7.3f %% of one core\n", kMotionHz, moving_pct);
  std::printf("  above the reference:             %7.3f %% (budget 1 %%, %.2f x budget)\n",
              moving_pct - idle_pct, (moving_pct - idle_pct) / 1.0);
  std::printf("  reports per second:              %7.1f\n", report_rate);
  std::printf("  floor, bare thread waking %4.0f/s: %7.3f %% of one core (ours %.2f x floor)\n",
              floor_rate, floor_pct, floor_pct > 0 ? (moving_pct - idle_pct) / floor_pct : 0.0);

  // 2. Latency of the strip switch.
  std::vector<double> switch_ms, round_trip_ms;
  for (int i = 0; i < 60; ++i) {
    auto t0 = Clock::now();
    sync(c);
    round_trip_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  while (auto* e = xcb_poll_for_event(c)) std::free(e);
  const uint8_t shape_notify = xcb_get_extension_data(c, &xcb_shape_id)->first_event;
  // The pointer keeps moving at 200 Hz, as a hand would, so each crossing
  // may fall into the watcher's rest after a report.
  const auto period = std::chrono::microseconds(5000);
  int16_t x = kLeft + 100;
  auto step = [&](int16_t y) {
    x = static_cast<int16_t>(x >= kLeft + kWidth - 100 ? kLeft + 100 : x + 1);
    move_pointer(c, root, x, y);
  };
  int missed = 0;
  for (int i = 0; i < 60; ++i) {
    const bool into_strip = i % 2 == 0;
    const int16_t before = into_strip ? kTop + kStrip + 30 : kTop + 10;
    const int16_t after = into_strip ? kTop + 10 : kTop + kStrip + 30;
    // A while on this side, with a random phase against the watcher's rests.
    for (int k = 0; k < 10 + i % 7; ++k) {
      step(before);
      std::this_thread::sleep_for(period);
    }
    while (auto* e = xcb_poll_for_event(c)) std::free(e);
    const auto t0 = Clock::now();
    auto next_step = t0;
    bool seen = false;
    while (!seen && Clock::now() - t0 < std::chrono::seconds(2)) {
      if (Clock::now() >= next_step) {
        step(after);
        next_step += period;
      }
      xcb_generic_event_t* e = xcb_poll_for_event(c);
      if (!e) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      seen = (e->response_type & 0x7f) == shape_notify;
      std::free(e);
    }
    if (!seen) {
      ++missed;
      continue;
    }
    switch_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const double rt = quantile(round_trip_ms, 0.5);
  std::printf("strip edge crossing to switched input region, %zu crossings (%d missed)\n",
              switch_ms.size(), missed);
  if (!switch_ms.empty()) {
    const double median = quantile(switch_ms, 0.5);
    std::printf("  reference, one X round trip:     %7.3f ms (median)\n", rt);
    std::printf("  ours, median / p95 / max:        %7.3f / %.3f / %.3f ms (budget 16 ms)\n",
                median, quantile(switch_ms, 0.95), quantile(switch_ms, 1.0));
    std::printf("  median against the reference:    %7.1f x one round trip\n",
                rt > 0 ? median / rt : 0.0);
  }
  state.click_through.set(false);
  watch.reset();
  xcb_destroy_window(c, overlay);
  xcb_disconnect(c);
  return missed == 0 ? 0 : 1;
}
