/*
 * Builds a copy of part of the root window in which chosen top-level windows are replaced by what
 * lies under them. `create` checks the Composite, Render and XFixes extensions and maps each
 * visual to a Render format. `compose` then finds where our windows cover the area, copies the
 * root there and paints over those spots the desktop background and every other window's
 * off-screen pixmap, bottom of the stack first, each clipped to its shape and blended with its
 * opacity. Without a compositing manager, `TemporaryRedirect` and `wait_for_repaint` first push
 * the other windows off screen and wait for their owners to redraw. A mutex makes calls to
 * `compose` run one at a time.
 */
#include "platform/linux/behind_windows_x11.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/linux/xcb_util.h"

namespace platform::x11 {
namespace {

// Lets the reply type be deduced from the raw pointer instead of being spelled out at each call.
template <class T>
Reply<T> reply_of(T* raw) {
  return Reply<T>(raw);
}

// Sums are done in 64 bits so that a coordinate plus a width cannot overflow 32 bits. Rectangles
// that only touch give false. Example: a = {0,0,100,100} and b = {50,80,100,100} give x0 = 50, y0
// = 80, x1 = 100, y1 = 100, so out = {50,80,50,20}.
bool intersect(const Rect& a, const Rect& b, Rect& out) {
  const int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  const int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return false;
  out = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
         static_cast<int32_t>(y1 - y0)};
  return true;
}

// X protocol rectangles carry 16-bit fields, so the values are narrowed to fit them.
xcb_rectangle_t to_xcb(const Rect& r) {
  return {static_cast<int16_t>(r.x), static_cast<int16_t>(r.y), static_cast<uint16_t>(r.width),
          static_cast<uint16_t>(r.height)};
}

// Errors of requests whose outcome nobody waits for arrive as events; they
// are of no use here and are dropped before each composition.
void drop_events(xcb_connection_t* c) {
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
}

// A child of the root window as the copy needs it.
struct TopLevel {
  xcb_window_t id = 0;
  Rect outer;  // border included, root coordinates
  uint16_t border = 0;
  xcb_visualid_t visual = 0;
  bool shown = false;  // mapped and viewable, able to draw
};

// Every attribute and geometry request is sent before any reply is read, so the round trips
// overlap instead of adding up. A window whose replies are missing is left out.
std::vector<TopLevel> top_levels(xcb_connection_t* c, xcb_window_t root) {
  std::vector<TopLevel> found;
  auto tree = reply_of(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return found;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
  std::vector<xcb_get_geometry_cookie_t> geometries(count);
  for (int i = 0; i < count; ++i) {
    attributes[i] = xcb_get_window_attributes(c, children[i]);
    geometries[i] = xcb_get_geometry(c, children[i]);
  }
  for (int i = 0; i < count; ++i) {  // bottom of the stack first
    auto a = reply_of(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
    auto g = reply_of(xcb_get_geometry_reply(c, geometries[i], nullptr));
    if (!a || !g) continue;  // destroyed meanwhile
    TopLevel t;
    t.id = children[i];
    t.border = g->border_width;
    // Geometry gives the inner size; the border lies on both sides, so a 100-pixel-wide window
    // with a 2-pixel border is 104 wide outside.
    t.outer = {g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    t.visual = a->visual;
    // InputOnly windows have no contents to show, and unmapped windows draw nothing, so neither
    // counts as shown.
    t.shown = a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
    found.push_back(t);
  }
  return found;
}

// The child of the root that holds `window`: the window itself, or the
// frame a window manager put it in.
std::optional<xcb_window_t> top_level_of(xcb_connection_t* c, xcb_window_t root,
                                         xcb_window_t window) {
  // Walks up parent by parent, at most 32 levels; a failed query or a deeper nesting yields
  // nullopt. Passing the root itself returns the root, whose parent is none.
  for (int depth = 0; depth < 32; ++depth) {
    auto tree = reply_of(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == root || tree->parent == XCB_NONE) return window;
    window = tree->parent;
  }
  return std::nullopt;
}

// Windows redirected for one copy, given back to the server's own drawing
// when it ends.
class TemporaryRedirect {
 public:
  explicit TemporaryRedirect(xcb_connection_t* c) : c_(c) {}
  // Gives back only the windows whose redirection succeeded, and flushes so the requests reach the
  // server before the copy is returned.
  ~TemporaryRedirect() {
    for (xcb_window_t w : windows_)
      xcb_composite_unredirect_window(c_, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c_);
  }
  TemporaryRedirect(const TemporaryRedirect&) = delete;
  TemporaryRedirect& operator=(const TemporaryRedirect&) = delete;

  // All redirections are sent as checked requests first, then each outcome is read, so one batch
  // of round trips serves every candidate.
  void add(const std::vector<xcb_window_t>& candidates) {
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_window_t w : candidates)
      cookies.push_back(
          xcb_composite_redirect_window_checked(c_, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    for (size_t i = 0; i < candidates.size(); ++i) {
      // Refused when another client redirects it already: then its contents
      // are kept off screen anyway.
      auto error = reply_of(xcb_request_check(c_, cookies[i]));
      if (!error) windows_.push_back(candidates[i]);
    }
  }
  const std::vector<xcb_window_t>& windows() const { return windows_; }

 private:
  xcb_connection_t* c_;
  std::vector<xcb_window_t> windows_;
};

// How long a copy without a compositing manager waits for the windows under
// ours to repaint, on their owners' own time, what ours covered: until they
// have drawn nothing for a while, at most a little longer. Until an owner
// repaints, its window's contents there are what the screen showed, ours.
constexpr auto kRepaintQuiet = std::chrono::milliseconds(20);
constexpr auto kRepaintLimit = std::chrono::milliseconds(200);

// One Damage object per window collects what its owner draws. Every 4 ms the damage so far is
// moved into that window's region and fetched; any non-empty region counts as drawing. The wait
// ends 20 ms after the last drawing or 200 ms after the start. Example: drawing seen until 32 ms
// stops the wait at about 52 ms. The Damage objects and regions are destroyed at the end.
void wait_for_repaint(xcb_connection_t* c, const std::vector<xcb_window_t>& windows) {
  using Clock = std::chrono::steady_clock;
  std::vector<xcb_damage_damage_t> damages;
  for (xcb_window_t w : windows) {
    damages.push_back(xcb_generate_id(c));
    xcb_damage_create(c, damages.back(), w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  }
  std::vector<xcb_xfixes_region_t> parts;
  for (size_t i = 0; i < damages.size(); ++i) {
    parts.push_back(xcb_generate_id(c));
    xcb_xfixes_create_region(c, parts.back(), 0, nullptr);
  }
  const auto start = Clock::now();
  auto last_drawn = start;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    std::vector<xcb_xfixes_fetch_region_cookie_t> fetches;
    for (size_t i = 0; i < damages.size(); ++i) {
      // Subtracting everything moves the accumulated damage into `parts[i]` and resets it, so each
      // pass sees only what was drawn since the one before.
      xcb_damage_subtract(c, damages[i], XCB_NONE, parts[i]);
      fetches.push_back(xcb_xfixes_fetch_region(c, parts[i]));
    }
    bool drawn = false;
    for (auto cookie : fetches) {
      auto region = reply_of(xcb_xfixes_fetch_region_reply(c, cookie, nullptr));
      drawn = drawn || (region && region->extents.width > 0 && region->extents.height > 0);
    }
    const auto now = Clock::now();
    if (drawn) last_drawn = now;
    if (now - last_drawn >= kRepaintQuiet || now - start >= kRepaintLimit) break;
  }
  for (auto d : damages) xcb_damage_destroy(c, d);
  for (auto r : parts) xcb_xfixes_destroy_region(c, r);
  xcb_flush(c);
}

}  // namespace

std::unique_ptr<BehindWindows> BehindWindows::create(xcb_connection_t* c,
                                                     const xcb_screen_t* screen,
                                                     int screen_number) {
  // Each of the three extensions must be present before its version is asked; Damage is optional
  // and checked afterwards.
  for (auto* ext : {&xcb_composite_id, &xcb_render_id, &xcb_xfixes_id})
    if (const auto* data = xcb_get_extension_data(c, ext); !data || !data->present) return nullptr;
  auto composite =
      reply_of(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  auto render =
      reply_of(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
  auto xfixes =
      reply_of(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  if (!composite || (composite->major_version == 0 && composite->minor_version < 2)) return nullptr;
  if (!render || (render->major_version == 0 && render->minor_version < 10)) return nullptr;
  if (!xfixes || xfixes->major_version < 2) return nullptr;

  auto self = std::make_unique<BehindWindows>(Key{}, c, screen);
  if (const auto* damage = xcb_get_extension_data(c, &xcb_damage_id); damage && damage->present) {
    auto version =
        reply_of(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    // Without Damage, `compose` redirects windows but does not wait for their repaint.
    self->has_damage_ = version != nullptr;
  }
  // The compositing manager selection is named per screen, so the screen number picks which one
  // `compositing_manager_running` asks about.
  self->cm_selection_ = intern_atom(c, fmt::format("_NET_WM_CM_S{}", screen_number));
  self->opacity_atom_ = intern_atom(c, "_NET_WM_WINDOW_OPACITY");
  self->root_pixmap_atoms_[0] = intern_atom(c, "_XROOTPMAP_ID");
  self->root_pixmap_atoms_[1] = intern_atom(c, "_XSETROOT_ID");

  auto formats =
      reply_of(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!formats) return nullptr;
  // Records which picture formats carry an alpha channel; the visual loop below then pairs each
  // visual with its format and that flag, where a format not listed here reads as without alpha.
  std::unordered_map<xcb_render_pictformat_t, bool> alpha_of;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
       xcb_render_pictforminfo_next(&it))
    alpha_of[it.data->id] = it.data->direct.alpha_mask != 0;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem;
       xcb_render_pictscreen_next(&s))
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem;
         xcb_render_pictdepth_next(&d))
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem;
           xcb_render_pictvisual_next(&v))
        self->formats_[v.data->visual] = {v.data->format, alpha_of[v.data->format]};
  // The copy is made at the root's depth and drawn through the root visual's format, so without
  // that format nothing can be composed.
  if (!self->format_of(screen->root_visual)) return nullptr;
  return self;
}

BehindWindows::BehindWindows(Key, xcb_connection_t* connection, const xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

std::optional<BehindWindows::Format> BehindWindows::format_of(xcb_visualid_t visual) const {
  auto it = formats_.find(visual);
  if (it == formats_.end()) return std::nullopt;
  return it->second;
}

bool BehindWindows::compositing_manager_running() {
  // An atom that could not be interned is zero, and then no manager counts as running.
  if (!cm_selection_) return false;
  auto owner = reply_of(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, cm_selection_), nullptr));
  return owner && owner->owner != XCB_NONE;
}

std::expected<std::optional<OwnedPixmap>, std::string> BehindWindows::compose(
    const Rect& area, std::span<const xcb_window_t> left_out) {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = connection_;
  const xcb_window_t root = screen_->root;
  // Stale events are cleared first so that errors from earlier unchecked requests do not pile up.
  drop_events(c);

  std::unordered_set<xcb_window_t> ours;
  for (xcb_window_t w : left_out)
    if (auto top = top_level_of(c, root, w)) ours.insert(*top);
  // None of the given windows could be traced to a top-level window, so a plain copy already shows
  // the same.
  if (ours.empty()) return std::nullopt;

  // Where ours cover the area, in the area's own coordinates.
  const auto windows = top_levels(c, root);
  std::vector<xcb_rectangle_t> patch;
  Rect bounds{};
  bool any = false;
  for (const auto& t : windows) {
    Rect part;
    if (!ours.contains(t.id) || !t.shown || !intersect(t.outer, area, part)) continue;
    part.x -= area.x;
    part.y -= area.y;
    patch.push_back(to_xcb(part));
    // Grows `bounds` to the union of the patches. Example: {0,0,10,10} then {20,5,10,10} give x1 =
    // 30, y1 = 15, so bounds = {0,0,30,15}.
    if (!any) {
      bounds = part;
      any = true;
    } else {
      const int32_t x1 = std::max(bounds.x + bounds.width, part.x + part.width);
      const int32_t y1 = std::max(bounds.y + bounds.height, part.y + part.height);
      bounds.x = std::min(bounds.x, part.x);
      bounds.y = std::min(bounds.y, part.y);
      bounds.width = x1 - bounds.x;
      bounds.height = y1 - bounds.y;
    }
  }
  if (patch.empty()) return std::nullopt;
  // Windows are positioned in root coordinates, so the union goes back to them before it is tested
  // against the other windows.
  const Rect bounds_on_root{bounds.x + area.x, bounds.y + area.y, bounds.width, bounds.height};

  // Every other window that may show through there, bottom first.
  std::vector<const TopLevel*> others;
  // Only windows overlapping the union of our patches can show through; `windows` is in stacking
  // order, so `others` stays bottom first.
  for (const auto& t : windows) {
    Rect unused;
    if (!ours.contains(t.id) && t.shown && intersect(t.outer, bounds_on_root, unused))
      others.push_back(&t);
  }

  TemporaryRedirect redirect(c);
  // With a compositing manager every window is already kept off screen, so redirecting is needed
  // only without one.
  if (!compositing_manager_running()) {
    std::vector<xcb_window_t> ids;
    for (const auto* t : others) ids.push_back(t->id);
    redirect.add(ids);
    if (has_damage_ && !redirect.windows().empty()) wait_for_repaint(c, redirect.windows());
  }

  std::vector<xcb_get_property_cookie_t> opacities;
  std::vector<xcb_pixmap_t> contents;
  std::vector<xcb_void_cookie_t> named;
  // The opacity reads and pixmap namings are sent now and their answers are collected in the
  // drawing loop, after the copy and background requests have been queued.
  for (const auto* t : others) {
    opacities.push_back(xcb_get_property(c, 0, t->id, opacity_atom_, XCB_ATOM_CARDINAL, 0, 1));
    contents.push_back(xcb_generate_id(c));
    named.push_back(xcb_composite_name_window_pixmap_checked(c, t->id, contents.back()));
  }

  const Format root_format = *format_of(screen_->root_visual);
  const xcb_pixmap_t copy = xcb_generate_id(c);
  xcb_create_pixmap(c, screen_->root_depth, copy, root, static_cast<uint16_t>(area.width),
                    static_cast<uint16_t>(area.height));
  OwnedPixmap result(c, copy);
  {
    const xcb_gcontext_t gc = xcb_generate_id(c);
    // Including inferiors makes the copy take what child windows show on the root, not only the
    // root's own pixels.
    const uint32_t include_inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_create_gc(c, gc, copy, XCB_GC_SUBWINDOW_MODE, &include_inferiors);
    xcb_copy_area(c, root, copy, gc, static_cast<int16_t>(area.x), static_cast<int16_t>(area.y), 0,
                  0, static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height));
    xcb_free_gc(c, gc);
  }
  const xcb_render_picture_t target = xcb_generate_id(c);
  xcb_render_create_picture(c, target, copy, root_format.id, 0, nullptr);
  const xcb_xfixes_region_t covered = xcb_generate_id(c);
  xcb_xfixes_create_region(c, covered, static_cast<uint32_t>(patch.size()), patch.data());
  // Clipping the target to our patches keeps the plain copy everywhere else; only the covered
  // spots are painted anew.
  xcb_xfixes_set_picture_clip_region(c, target, covered, 0, 0);

  // What lies under every window: the desktop's background picture when one
  // is published, black otherwise.
  bool background = false;
  // Takes the first published background pixmap that has the root's depth. The tile repeats, and
  // its source origin is the area's root position so the pattern lines up with the screen.
  for (xcb_atom_t atom : root_pixmap_atoms_) {
    if (!atom || background) continue;
    auto property = reply_of(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4)
      continue;
    const xcb_pixmap_t tile =
        *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(property.get()));
    auto geometry = reply_of(xcb_get_geometry_reply(c, xcb_get_geometry(c, tile), nullptr));
    if (!geometry || geometry->depth != screen_->root_depth) continue;
    const xcb_render_picture_t picture = xcb_generate_id(c);
    const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
    xcb_render_create_picture(c, picture, tile, root_format.id, XCB_RENDER_CP_REPEAT, &repeat);
    xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, picture, XCB_NONE, target,
                         static_cast<int16_t>(area.x), static_cast<int16_t>(area.y), 0, 0, 0, 0,
                         static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height));
    xcb_render_free_picture(c, picture);
    background = true;
  }
  if (!background) {
    // Alpha 0xffff makes the black fully opaque.
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t all{0, 0, static_cast<uint16_t>(area.width),
                              static_cast<uint16_t>(area.height)};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, target, black, 1, &all);
  }

  const xcb_xfixes_region_t shape = xcb_generate_id(c);
  xcb_xfixes_create_region(c, shape, 0, nullptr);
  for (size_t i = 0; i < others.size(); ++i) {
    const TopLevel& t = *others[i];
    auto opacity = reply_of(xcb_get_property_reply(c, opacities[i], nullptr));
    // Not redirected (the compositing manager leaves it to the server, or it
    // went away): nothing to draw from.
    if (reply_of(xcb_request_check(c, named[i]))) continue;
    // Frees the named pixmap at the end of this pass.
    OwnedPixmap pixels(c, contents[i]);
    auto format = format_of(t.visual);
    if (!format) continue;

    // Only its shape, and only where ours cover.
    xcb_xfixes_destroy_region(c, shape);
    xcb_xfixes_create_region_from_window(c, shape, t.id, XCB_SHAPE_SK_BOUNDING);
    // The bounding shape is relative to the window's inner origin, which lies one border width
    // inside its outer corner; moving it by `outer + border - area` puts it in the copy's
    // coordinates.
    xcb_xfixes_translate_region(c, shape, static_cast<int16_t>(t.outer.x + t.border - area.x),
                                static_cast<int16_t>(t.outer.y + t.border - area.y));
    xcb_xfixes_intersect_region(c, shape, covered, shape);
    xcb_xfixes_set_picture_clip_region(c, target, shape, 0, 0);

    xcb_render_picture_t mask = XCB_NONE;
    // The opacity property is 32-bit with 0xffffffff meaning opaque; its top 16 bits become the
    // alpha of a solid mask. Example: 0x80000000 gives an alpha of 0x8000, about half.
    if (opacity && opacity->format == 32 && xcb_get_property_value_length(opacity.get()) >= 4) {
      const uint32_t value = *static_cast<const uint32_t*>(xcb_get_property_value(opacity.get()));
      if (value != 0xffffffffu) {
        mask = xcb_generate_id(c);
        xcb_render_create_solid_fill(c, mask, {0, 0, 0, static_cast<uint16_t>(value >> 16)});
      }
    }
    const xcb_render_picture_t source = xcb_generate_id(c);
    xcb_render_create_picture(c, source, pixels.get(), format->id, 0, nullptr);
    // A format with alpha or a translucent mask must blend over what lies beneath; otherwise the
    // pixels replace it. The named pixmap includes the border, so it is placed at the outer corner
    // with the outer size.
    xcb_render_composite(
        c, format->alpha || mask ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, source, mask,
        target, 0, 0, 0, 0, static_cast<int16_t>(t.outer.x - area.x),
        static_cast<int16_t>(t.outer.y - area.y), static_cast<uint16_t>(t.outer.width),
        static_cast<uint16_t>(t.outer.height));
    xcb_render_free_picture(c, source);
    if (mask) xcb_render_free_picture(c, mask);
  }
  xcb_xfixes_destroy_region(c, shape);
  xcb_xfixes_destroy_region(c, covered);
  xcb_render_free_picture(c, target);
  // The drawing requests are unchecked, so a broken connection is the only failure noticed here;
  // the copy is then freed when `result` goes out of scope.
  if (xcb_connection_has_error(c))
    return std::unexpected(std::string("The connection to the X server is broken"));
  return std::optional<OwnedPixmap>(std::move(result));
}

}  // namespace platform::x11
