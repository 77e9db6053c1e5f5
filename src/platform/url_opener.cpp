#include <cctype>

#include "platform/url_opener.h"

namespace platform {

bool is_openable_url(std::string_view url) {
  // An absolute URL of one of the four schemes, compared without regard to case.
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon))
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (scheme == "http" || scheme == "https") {
    auto rest = url.substr(colon + 1);
    return rest.starts_with("//") && rest.size() > 2;
  }
  if (scheme == "mailto" || scheme == "tel") return url.size() > colon + 1;
  return false;
}

}  // namespace platform
