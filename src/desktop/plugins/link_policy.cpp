/*
 * Decides whether a clicked link goes to the system handler: the button and modifier checks run
 * first, then the URL's scheme is matched against a fixed list.
 */
#include "desktop/plugins/link_policy.h"

#include <array>
#include <cctype>
#include <string>

namespace desktop::plugins {

namespace {

bool has_external_scheme(std::string_view href) {
  size_t colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : href.substr(0, colon))
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::array<std::string_view, 4> kSchemes = {"http", "https", "mailto", "tel"};
  for (std::string_view s : kSchemes) {
    if (scheme == s) return true;
  }
  return false;
}

}  // namespace

bool should_open_externally(std::string_view href, std::string_view target, int button, bool ctrl,
                            bool shift, bool meta, bool alt) {
  if (button != kPrimaryButton || meta || alt) return false;
  if (target != "_blank" && !ctrl && !shift) return false;
  return has_external_scheme(href);
}

}  // namespace desktop::plugins
