#pragma once
// The screen-reading commands that start from a window. Each runs on a worker
// thread of the async runtime and returns the reply; captures and recognition
// are synchronous. Reading every monitor needs no window:
// screen::capture_all_monitors and screen::ocr_all_monitors.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/overlay_state.h"
#include "desktop/app.h"
#include "desktop/window.h"
#include "platform/input.h"
#include "platform/ocr.h"
#include "platform/screen.h"
#include "screen/scroll_capture.h"

namespace app {

base::Result<std::string> capture_screen(desktop::Window& window, platform::Screen& screen);

base::Result<std::string> ocr_screen(desktop::Window& window, platform::Screen& screen,
                                     platform::OcrEngine& engine);

// During the scroll the window lets the pointer through so that the wheel
// reaches the content beneath it. Afterwards the main thread sets its pointer
// behaviour from the click-through flag in force there and then; that work is
// posted before the reply, which reaches the page after it. The flag itself
// is left alone and no event is sent.
base::Result<std::vector<std::string>> capture_screen_scroll(
    desktop::App& app, const std::shared_ptr<desktop::Window>& window,
    const std::shared_ptr<const OverlayState>& state, uint32_t frames, platform::Screen& screen,
    platform::Input& input, const screen::Sleep& sleep = screen::sleep_for_real);
base::Result<std::string> ocr_screen_scroll(desktop::App& app,
                                            const std::shared_ptr<desktop::Window>& window,
                                            const std::shared_ptr<const OverlayState>& state,
                                            uint32_t frames, platform::Screen& screen,
                                            platform::Input& input, platform::OcrEngine& engine,
                                            const screen::Sleep& sleep = screen::sleep_for_real);

}  // namespace app
