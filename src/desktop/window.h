#pragma once
// One top-level window of the application with its web view.
//
// Every method may be called from any thread: the real backend runs the
// operation on the main thread and waits for it, so callers never touch the
// toolkit themselves.

#include <optional>
#include <string>

#include "desktop/types.h"

namespace desktop {

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual base::Result<NativeHandle> native_handle() const = 0;
  virtual base::Result<double> scale_factor() const = 0;
  virtual base::Result<PhysicalPosition> outer_position() const = 0;
  virtual base::Result<PhysicalSize> outer_size() const = 0;
  // The monitor that holds most of the window; nullopt when none does.
  virtual base::Result<std::optional<Monitor>> current_monitor() const = 0;

  virtual base::Status set_position(PhysicalPosition position) = 0;
  virtual base::Status show() = 0;
  virtual base::Status set_focus() = 0;
  virtual base::Status set_fullscreen(bool fullscreen) = 0;
  // true: pointer events pass through the whole window; false: normal input.
  virtual base::Status set_ignore_cursor_events(bool ignore) = 0;
};

}  // namespace desktop
