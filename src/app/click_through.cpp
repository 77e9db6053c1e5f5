#include "app/click_through.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/system_services.h"

namespace app {
namespace {

OverlayGlobals globals;

constexpr double kInt32Min = std::numeric_limits<int32_t>::min();
constexpr double kInt32Max = std::numeric_limits<int32_t>::max();

// The watcher as the installed hook sees it. Reads go to the watcher; the
// overlay's input region is switched through the overlay window on the main
// thread. The toolkit keeps its own copy of a window's input region and
// drops pointer events that fall outside it, so a region written behind its
// back lets the server deliver clicks in the strip that the toolkit then
// throws away. Going through the window keeps both in step, and the hook
// still never waits: the change is posted, and requests made while one is
// pending only replace the state it will apply.
class RegionThroughWindow final : public platform::PointerWatch,
                                  public std::enable_shared_from_this<RegionThroughWindow> {
 public:
  RegionThroughWindow(desktop::App& app, platform::PointerWatch& watch,
                      std::shared_ptr<const OverlayState> state)
      : app_(app), watch_(watch), state_(std::move(state)) {}

  bool start(MoveHandler on_move) override { return watch_.start(std::move(on_move)); }
  void set_watching(bool on) override { watch_.set_watching(on); }
  void track_window(desktop::NativeHandle window) override { watch_.track_window(window); }

  // Until the server shows the last requested region, the window counts as
  // having it already, so the hook neither repeats nor forgets a request.
  std::expected<platform::PointerTarget, std::string> target(
      desktop::NativeHandle window) override {
    auto target = watch_.target(window);
    if (!target) return target;
    int pending = pending_.load();
    if (pending == kNone) return target;
    if (target->ignores_pointer == (pending == kIgnore))
      pending_.compare_exchange_strong(pending, kNone);
    else
      target->ignores_pointer = pending == kIgnore;
    return target;
  }

  std::expected<void, std::string> set_ignores_pointer(desktop::NativeHandle,
                                                       bool ignore) override {
    pending_.store(ignore ? kIgnore : kTake);
    if (!posted_.exchange(true)) app_.post([self = shared_from_this()] { self->apply_pending(); });
    return {};
  }

 private:
  static constexpr int kNone = -1, kTake = 0, kIgnore = 1;

  void apply_pending() {
    posted_.store(false);  // before the read: a later request posts again
    const int pending = pending_.load();
    if (pending == kNone) return;
    auto overlay = app_.get_window("main");
    // Switched off meanwhile, the switch has set the region already; and a
    // request that cannot be applied must not be waited for.
    if (!state_->click_through.get() || !overlay ||
        !overlay->set_ignore_cursor_events(pending == kIgnore))
      pending_.store(kNone);
  }

  desktop::App& app_;
  platform::PointerWatch& watch_;
  std::shared_ptr<const OverlayState> state_;
  std::atomic<int> pending_{kNone};
  std::atomic<bool> posted_{false};
};

}  // namespace

OverlayGlobals& overlay_globals() {
  return globals;
}

void reset_overlay_globals_for_testing() {
  globals.main_hwnd = 0;
  globals.drag_strip_height = kDefaultDragStripHeight;
  globals.main_revealed = false;
}

int32_t drag_strip_height(std::optional<double> scale) {
  if (!scale) return kDefaultDragStripHeight;
  const double height = kDefaultDragStripHeight * *scale;
  if (std::isnan(height)) return 0;
  // std::round rounds halves away from zero.
  return static_cast<int32_t>(std::clamp(std::round(height), kInt32Min, kInt32Max));
}

bool in_drag_strip(int32_t x, int32_t y, const platform::PointerTarget& window,
                   int32_t strip_height) {
  const int64_t strip_bottom =
      std::clamp<int64_t>(int64_t{window.top} + strip_height, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  return window.left <= x && x <= window.right && window.top <= y && y <= strip_bottom;
}

void click_through_mouse_hook(const OverlayState& state, platform::PointerWatch& watch, int32_t x,
                              int32_t y) {
  // Idle unless click-through is on: one relaxed flag test per move.
  if (!state.click_through.get()) return;
  const desktop::NativeHandle overlay = globals.main_hwnd.load(std::memory_order_relaxed);
  if (overlay == 0) return;
  auto target = watch.target(overlay);
  if (!target) return;
  const bool in_strip = in_drag_strip(x, y, *target, globals.drag_strip_height.load());
  if (in_strip == !target->ignores_pointer) return;
  (void)watch.set_ignores_pointer(overlay, !in_strip);
}

void set_click_through(desktop::App& app, desktop::Window& window, OverlayState& state,
                       bool enabled) {
  state.click_through.set(enabled);
  auto services = app.state().get<platform::SystemServices>();
  platform::PointerWatch* watch = services ? services->pointer.get() : nullptr;
  // The hook has nothing to do while click-through is off: stop watching.
  if (watch && !enabled) watch->set_watching(false);
  (void)window.set_ignore_cursor_events(enabled);
  // Watching starts after the whole window ignores the pointer: the watcher
  // reads the position at once, and the hook opens the strip if the pointer
  // is already there.
  if (watch && enabled) watch->set_watching(true);
  (void)app.emit(kClickThroughChangedEvent, desktop::Json(enabled));
}

void record_overlay(desktop::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  if (auto handle = main->native_handle()) globals.main_hwnd = *handle;
  auto scale = main->scale_factor();
  globals.drag_strip_height =
      drag_strip_height(scale ? std::optional<double>(*scale) : std::nullopt);
}

void install_pointer_hook(desktop::App& app) {
  auto services = app.state().get<platform::SystemServices>();
  auto state = app.state().get<OverlayState>();
  if (!services || !state) return;
  // The watcher lives as long as the services, which outlive every move.
  auto watch = std::make_shared<RegionThroughWindow>(app, *services->pointer, state);
  watch->track_window(globals.main_hwnd.load());
  watch->set_watching(state->click_through.get());
  (void)watch->start(
      [watch, state](int32_t x, int32_t y) { click_through_mouse_hook(*state, *watch, x, y); });
}

}  // namespace app
