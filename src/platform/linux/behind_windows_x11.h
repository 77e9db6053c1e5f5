#pragma once
// What the screen shows behind some of its windows: a copy of a rectangle of
// the root window in which the rectangles of the given windows are painted
// anew from the contents of every other window (Composite's window pixmaps,
// composed with Render in stacking order), so those windows are absent and
// nothing on the screen changes.
//
// With a compositing manager running, every top-level window already has its
// contents kept off screen. Without one, the windows under ours are
// redirected for the moment of the copy (automatically, so the server keeps
// drawing them as before) and their owners repaint what ours covered; the
// copy waits until they have stopped drawing.

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

namespace platform::x11 {

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// A server pixmap freed with this object.
class OwnedPixmap {
 public:
  OwnedPixmap(xcb_connection_t* connection, xcb_pixmap_t pixmap)
      : connection_(connection), pixmap_(pixmap) {}
  OwnedPixmap(OwnedPixmap&& other) noexcept
      : connection_(other.connection_), pixmap_(std::exchange(other.pixmap_, 0)) {}
  OwnedPixmap& operator=(OwnedPixmap&&) = delete;
  OwnedPixmap(const OwnedPixmap&) = delete;
  ~OwnedPixmap() {
    if (pixmap_) xcb_free_pixmap(connection_, pixmap_);
  }
  xcb_pixmap_t get() const { return pixmap_; }

 private:
  xcb_connection_t* connection_;
  xcb_pixmap_t pixmap_;
};

class BehindWindows {
 public:
  // Null when the server lacks Composite 0.2, Render 0.10 or XFixes 2.
  static std::unique_ptr<BehindWindows> create(xcb_connection_t* connection,
                                               const xcb_screen_t* screen, int screen_number);

  // The rectangle of the root window (root coordinates) as a pixmap of the
  // root's depth, with the top-level windows that hold any of `left_out`
  // taken away; nullopt when none of them is mapped on the rectangle, so a
  // plain copy shows the same. Several calls run one after another.
  std::expected<std::optional<OwnedPixmap>, std::string> compose(
      const Rect& area, std::span<const xcb_window_t> left_out);

  // Whether a compositing manager holds the screen's selection right now.
  bool compositing_manager_running();

 private:
  // Only create() makes one.
  struct Key {
    explicit Key() = default;
  };

 public:
  BehindWindows(Key, xcb_connection_t* connection, const xcb_screen_t* screen);

 private:
  struct Format {
    xcb_render_pictformat_t id = 0;
    bool alpha = false;
  };
  std::optional<Format> format_of(xcb_visualid_t visual) const;

  xcb_connection_t* connection_;
  const xcb_screen_t* screen_;
  xcb_atom_t cm_selection_ = 0;
  xcb_atom_t opacity_atom_ = 0;
  xcb_atom_t root_pixmap_atoms_[2] = {0, 0};
  bool has_damage_ = false;
  std::unordered_map<xcb_visualid_t, Format> formats_;
  std::mutex mutex_;
};

}  // namespace platform::x11
