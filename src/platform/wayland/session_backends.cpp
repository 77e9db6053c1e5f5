// The choice of backends for the session the program finds itself in.

#include <cstdio>

#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "platform/wayland/portal_backends.h"
#include "platform/wayland/session.h"

namespace platform {
namespace {

// XTest input reaches XWayland's own clients only; the compositor's native
// windows never see it.
class X11ProgramsOnlyInput : public Input {
 public:
  // Wraps the backend chosen before: cursor reads, cursor moves and wheel steps all go straight to
  // it, so only the reach query below answers differently.
  explicit X11ProgramsOnlyInput(std::shared_ptr<Input> inner) : inner_(std::move(inner)) {}
  std::expected<std::pair<int32_t, int32_t>, std::string> cursor_position() override {
    return inner_->cursor_position();
  }
  std::expected<void, std::string> set_cursor_position(int32_t x, int32_t y) override {
    return inner_->set_cursor_position(x, y);
  }
  std::expected<void, std::string> wheel(int32_t delta) override { return inner_->wheel(delta); }
  // False makes scroll capture compare its first two screens and fail with kDidNotScrollText when
  // the content did not move.
  bool wheel_reaches_every_window() const override { return false; }

 private:
  std::shared_ptr<Input> inner_;
};

}  // namespace

void adapt_to_session(std::shared_ptr<Screen>& screen, std::shared_ptr<HotkeyService>& hotkeys,
                      std::shared_ptr<Input>& input) {
  const SessionKind session = wayland_session();
  // Outside a Wayland session nothing is printed and all three pointers keep the backends they
  // came in with.
  if (!session.wayland) return;
  std::fprintf(stderr,
               "[capture] Wayland session (%s): screens are read through the desktop's "
               "screenshot portal\n",
               session.evidence.c_str());
  screen = portal_screen(std::move(screen));
  // The screen backend is always replaced, while the input backend is wrapped only when one was
  // given, so a null input stays null.
  if (input) input = std::make_shared<X11ProgramsOnlyInput>(std::move(input));
  // When the shortcuts portal cannot be had, its error text goes into the report and `hotkeys`
  // keeps the X11 service it came in with.
  if (auto portal = portal_hotkey_service()) {
    hotkeys = *portal;
    std::fprintf(stderr,
                 "[shortcut] Wayland session: hotkeys through the desktop's shortcuts portal\n");
  } else {
    std::fprintf(stderr,
                 "[shortcut] Wayland session without the shortcuts portal (%s): the hotkeys "
                 "reach Lumvo only while one of its windows or another X11 window has the focus\n",
                 portal.error().c_str());
  }
  std::fflush(stderr);
}

}  // namespace platform
