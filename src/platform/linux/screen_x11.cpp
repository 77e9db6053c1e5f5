// Monitors and screen copies on X11 over an XCB connection of our own.
// Monitors come from RandR; a copy reads the monitor's rectangle of the root
// window, or the composition of what lies behind the windows left out when
// they cover part of it, through a shared memory segment when the server can
// attach one and with a plain GetImage otherwise. XCB reports errors per
// request, so no process-wide error handler is involved.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <fmt/format.h>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/linux/backends.h"
#include "platform/linux/behind_windows_x11.h"
#include "platform/linux/xcb_util.h"

namespace platform {
namespace {

using x11::Connection;
using x11::Reply;

// The X server's names and descriptions of the core errors, in the shape
// "<message> (0x<code>)" used for every failed system call.
std::string x_error_text(uint8_t code) {
  // Indexed by core error code; slot 0 is null because code 0 is not an error, and codes 1 to 17
  // each have a text.
  static constexpr const char* kMessages[] = {
      nullptr,
      "BadRequest (invalid request code or no such operation)",
      "BadValue (integer parameter out of range for operation)",
      "BadWindow (invalid Window parameter)",
      "BadPixmap (invalid Pixmap parameter)",
      "BadAtom (invalid Atom parameter)",
      "BadCursor (invalid Cursor parameter)",
      "BadFont (invalid Font parameter)",
      "BadMatch (invalid parameter attributes)",
      "BadDrawable (invalid Pixmap or Window parameter)",
      "BadAccess (attempt to access private resource denied)",
      "BadAlloc (insufficient resources for operation)",
      "BadColor (invalid Colormap parameter)",
      "BadGC (invalid GC parameter)",
      "BadIDChoice (invalid resource ID chosen for this connection)",
      "BadName (named color or font does not exist)",
      "BadLength (poly request too large or internal Xlib length error)",
      "BadImplementation (server does not implement operation)",
  };
  // Only codes 1 to 17 get a name; 0 and anything from 18 up get the bare code. Code 3 gives
  // "BadWindow (invalid Window parameter) (0x00000003)", code 150 gives "0x00000096".
  if (code > 0 && code < std::size(kMessages))
    return fmt::format("{} (0x{:08X})", kMessages[code], code);
  return fmt::format("0x{:08X}", code);
}

constexpr std::string_view kConnectionBroken = "The connection to the X server is broken";

// A System V segment the server writes the copy into; detached and removed
// with this object.
class SharedSegment {
 public:
  // Each step may fail and stops the rest; only a segment the server has also attached counts as
  // ok(), and the destructor undoes exactly the steps that succeeded, as recorded in id_, address_
  // and attached_.
  SharedSegment(xcb_connection_t* connection, size_t size) : connection_(connection) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* address = shmat(id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return;
    address_ = static_cast<uint8_t*>(address);
    // The checked attach waits for the server's answer, so a server that cannot reach this memory
    // is found here and read() falls back to GetImage.
    segment_ = xcb_generate_id(connection_);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(connection_, xcb_shm_attach_checked(connection_, segment_, id_, 0)));
    attached_ = !error;
  }
  ~SharedSegment() {
    // The flush puts the unchecked detach on the wire now instead of leaving it in the output
    // buffer.
    if (attached_) {
      xcb_shm_detach(connection_, segment_);
      xcb_flush(connection_);
    }
    if (address_) shmdt(address_);
    // Marking for removal frees the memory once no process is attached any more.
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  bool ok() const { return attached_; }
  xcb_shm_seg_t segment() const { return segment_; }
  const uint8_t* data() const { return address_; }

 private:
  xcb_connection_t* connection_;
  int id_ = -1;
  uint8_t* address_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  bool attached_ = false;
};

struct PixelLayout {
  uint8_t bits_per_pixel = 0;
  uint8_t scanline_pad = 0;
  uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
  bool msb_first = false;
};

// Moves the masked bits down to bit 0 and stretches them to 0..255: mask 0xF800 gives shift 11 and
// max 31, so field value 16 becomes 16 * 255 / 31 = 131. An 8-bit field is returned unchanged, an
// empty mask gives 0.
uint8_t channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask);
  const uint32_t value = (pixel & mask) >> shift;
  const uint32_t max = mask >> shift;
  return static_cast<uint8_t>(max == 255 ? value : value * 255 / max);
}

class X11Screen : public Screen {
 public:
  // layout_ comes first because read and to_rgba depend on it; monitors are queried only when the
  // server reports RandR 1.5 or later, where GetMonitors exists.
  X11Screen(Connection connection, xcb_screen_t* screen, int screen_number)
      : connection_(std::move(connection)), screen_(screen) {
    layout_ = find_layout();
    const auto* randr = xcb_get_extension_data(connection_.get(), &xcb_randr_id);
    if (randr && randr->present) {
      Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
          connection_.get(), xcb_randr_query_version(connection_.get(), 1, 5), nullptr));
      has_monitors_ = version && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 5));
    }
    const auto* shm = xcb_get_extension_data(connection_.get(), &xcb_shm_id);
    has_shm_ = shm && shm->present;
    // May be null, and capture then reads the root window directly.
    behind_ = x11::BehindWindows::create(connection_.get(), screen_, screen_number);
  }

  // The ids are built before locking so the lock covers only the swap; capture copies the list
  // under the same mutex.
  void leave_out(std::vector<desktop::NativeHandle> windows) override {
    std::vector<xcb_window_t> ids(windows.begin(), windows.end());
    std::lock_guard lock(left_out_mutex_);
    left_out_ = std::move(ids);
  }

  // A RandR error becomes its error text, and a missing reply with no error means a broken
  // connection. With RandR too old or no monitors reported, the whole screen is one monitor named
  // "screen" at 0,0. Every monitor gets scale 1.0.
  std::expected<std::vector<desktop::Monitor>, std::string> monitors() override {
    if (xcb_connection_has_error(connection_.get()))
      return std::unexpected(std::string(kConnectionBroken));
    std::vector<desktop::Monitor> list;
    if (has_monitors_) {
      xcb_generic_error_t* raw = nullptr;
      Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
          connection_.get(), xcb_randr_get_monitors(connection_.get(), screen_->root, 1), &raw));
      Reply<xcb_generic_error_t> error(raw);
      if (error) return std::unexpected(x_error_text(error->error_code));
      if (!reply) return std::unexpected(std::string(kConnectionBroken));
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        // Names are atoms, so each monitor costs one more round trip; a failed lookup leaves the
        // name empty.
        list.push_back({atom_name(it.data->name),
                        {it.data->x, it.data->y},
                        {it.data->width, it.data->height},
                        1.0});
      }
    }
    if (list.empty())
      list.push_back(
          {"screen", {0, 0}, {screen_->width_in_pixels, screen_->height_in_pixels}, 1.0});
    return list;
  }

  std::expected<RgbaImage, std::string> capture(const desktop::Monitor& monitor) override {
    if (xcb_connection_has_error(connection_.get()))
      return std::unexpected(std::string(kConnectionBroken));
    if (!layout_) return std::unexpected(std::string("Unsupported pixel format of the screen"));
    // Width and height go into 16-bit request fields and must be 1 to 0x7fff; otherwise the
    // BadValue text is returned before anything is sent.
    if (monitor.size.width <= 0 || monitor.size.height <= 0 || monitor.size.width > 0x7fff ||
        monitor.size.height > 0x7fff)
      return std::unexpected(x_error_text(XCB_VALUE));
    const auto width = static_cast<uint16_t>(monitor.size.width);
    const auto height = static_cast<uint16_t>(monitor.size.height);
    // A snapshot, so leave_out can replace the list while this capture runs.
    std::vector<xcb_window_t> left_out;
    {
      std::lock_guard lock(left_out_mutex_);
      left_out = left_out_;
    }
    // A compose failure is returned; a drawable it yields is read from its own origin, and when it
    // yields nothing the root is read as usual.
    if (behind_ && !left_out.empty()) {
      auto composed = behind_->compose(
          {monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height},
          left_out);
      if (!composed) return std::unexpected(composed.error());
      if (*composed) return read(composed->value().get(), 0, 0, width, height);
    }
    return read(screen_->root, static_cast<int16_t>(monitor.position.x),
                static_cast<int16_t>(monitor.position.y), width, height);
  }

 private:
  // A rectangle of a window or pixmap of the root's depth, as RGBA.
  std::expected<RgbaImage, std::string> read(xcb_drawable_t drawable, int16_t x, int16_t y,
                                             uint16_t width, uint16_t height) {
    const size_t stride = row_stride(width);
    const size_t size = stride * height;

    if (has_shm_) {
      SharedSegment segment(connection_.get(), size);
      if (segment.ok()) {
        xcb_generic_error_t* raw = nullptr;
        // The all-ones plane mask keeps every bit of each pixel.
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            connection_.get(),
            xcb_shm_get_image(connection_.get(), drawable, x, y, width, height, ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment.segment(), 0),
            &raw));
        Reply<xcb_generic_error_t> error(raw);
        if (error) return std::unexpected(x_error_text(error->error_code));
        if (!reply || reply->size < size) return std::unexpected(std::string(kReadBackFailedText));
        // The segment is detached and removed only when this return leaves the block, after
        // to_rgba has copied the pixels.
        return to_rgba(segment.data(), stride, width, height);
      }
      // The server cannot reach our memory (another host or namespace):
      // the plain copy below works everywhere.
    }
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection_.get(),
                            xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x,
                                          y, width, height, ~0u),
                            &raw));
    Reply<xcb_generic_error_t> error(raw);
    if (error) return std::unexpected(x_error_text(error->error_code));
    if (!reply || static_cast<size_t>(xcb_get_image_data_length(reply.get())) < size)
      return std::unexpected(std::string(kReadBackFailedText));
    return to_rgba(xcb_get_image_data(reply.get()), stride, width, height);
  }

  // Byte order comes from the setup, bits per pixel and scanline pad from the pixmap format of the
  // root depth, and masks from the root visual; anything but 32-bit pixels with three nonzero
  // masks gives nullopt, and capture refuses.
  std::optional<PixelLayout> find_layout() const {
    const xcb_setup_t* setup = xcb_get_setup(connection_.get());
    PixelLayout layout;
    layout.msb_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
      if (it.data->depth == screen_->root_depth) {
        layout.bits_per_pixel = it.data->bits_per_pixel;
        layout.scanline_pad = it.data->scanline_pad;
      }
    for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem;
         xcb_depth_next(&depth))
      for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
           xcb_visualtype_next(&visual))
        if (visual.data->visual_id == screen_->root_visual) {
          layout.red_mask = visual.data->red_mask;
          layout.green_mask = visual.data->green_mask;
          layout.blue_mask = visual.data->blue_mask;
        }
    // True colour in 32-bit pixels is what every current server uses.
    if (layout.bits_per_pixel != 32 || !layout.red_mask || !layout.green_mask || !layout.blue_mask)
      return std::nullopt;
    return layout;
  }

  // Rounds each row's bits up to the scanline pad, 32 when the server gives 0: width 1920 at 32
  // bits is 7680 bytes; width 3 with a 64-bit pad is 96 bits rounded to 128, so 16 bytes.
  size_t row_stride(uint16_t width) const {
    const size_t bits = static_cast<size_t>(width) * layout_->bits_per_pixel;
    const size_t pad = layout_->scanline_pad ? layout_->scanline_pad : 32;
    return (bits + pad - 1) / pad * pad / 8;
  }

  // Reads 4 bytes per pixel, which find_layout guarantees, and starts each row at y times stride
  // so padding is skipped; output is packed R, G, B, A.
  RgbaImage to_rgba(const uint8_t* data, size_t stride, uint16_t width, uint16_t height) const {
    RgbaImage image{width, height, {}};
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    uint8_t* out = image.pixels.data();
    const PixelLayout& l = *layout_;
    // The least-significant-first 8-8-8 layout is copied byte by byte; other masks or byte order
    // go through channel, with the word reversed when the server sends the most significant byte
    // first.
    const bool fast =
        l.red_mask == 0xff0000 && l.green_mask == 0xff00 && l.blue_mask == 0xff && !l.msb_first;
    for (uint16_t y = 0; y < height; ++y) {
      const uint8_t* row = data + y * stride;
      for (uint16_t x = 0; x < width; ++x, out += 4) {
        const uint8_t* p = row + x * 4;
        if (fast) {  // B G R x in memory
          out[0] = p[2];
          out[1] = p[1];
          out[2] = p[0];
        } else {
          uint32_t pixel = 0;
          std::memcpy(&pixel, p, 4);
          if (l.msb_first) pixel = __builtin_bswap32(pixel);
          out[0] = channel(pixel, l.red_mask);
          out[1] = channel(pixel, l.green_mask);
          out[2] = channel(pixel, l.blue_mask);
        }
        out[3] = 255;  // the root window has no transparency
      }
    }
    return image;
  }

  // The name in the reply is not null-terminated, so its length is passed; no reply gives an empty
  // name.
  std::string atom_name(xcb_atom_t atom) const {
    Reply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(
        connection_.get(), xcb_get_atom_name(connection_.get(), atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

  Connection connection_;
  const xcb_screen_t* screen_;  // inside the connection's setup data
  std::optional<PixelLayout> layout_;
  bool has_monitors_ = false;
  bool has_shm_ = false;
  // Declared after connection_, so it is destroyed first, while the connection it was given is
  // still open.
  std::unique_ptr<x11::BehindWindows> behind_;  // null when the server cannot compose
  std::mutex left_out_mutex_;
  std::vector<xcb_window_t> left_out_;
};

}  // namespace

// Null when no display connection can be opened.
std::shared_ptr<Screen> x11_screen() {
  auto display = x11::connect_default();
  if (!display) return nullptr;
  return std::make_shared<X11Screen>(std::move(display->connection), display->screen,
                                     display->number);
}

}  // namespace platform
