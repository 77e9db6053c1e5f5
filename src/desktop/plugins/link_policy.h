#pragma once
// Which link clicks leave the page for the system's default handler.

#include <string_view>

namespace desktop::plugins {

// Mouse button numbers as the toolkit reports them for a navigation: 1 is the
// primary button, 0 means the navigation did not come from a click.
inline constexpr int kPrimaryButton = 1;

// True for a click the page did not handle itself, with the primary button,
// without Meta or Alt, on a link whose target is "_blank" (or any link while
// Ctrl or Shift is held), whose URL is absolute with the scheme http, https,
// mailto or tel (in any case). The caller opens such a URL externally (after
// the opener's scope check) and keeps the page where it is.
bool should_open_externally(std::string_view href, std::string_view target, int button, bool ctrl,
                            bool shift, bool meta, bool alt);

}  // namespace desktop::plugins
